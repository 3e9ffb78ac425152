# A private INN for the tests that feed batches to a real news server: its
# own configuration, database, spool and logs under one directory, listening
# on 127.0.0.1 only, started and stopped here. Needs root and Debian's inn2
# (tests/tools/install_inn.sh); the system's own server is never touched.
#
# From Perl: PrivateInn::start($root, $port, [GROUP...], %settings),
# PrivateInn::stop($root), PrivateInn::as_news($root, $command), where the
# server carries control, control.cancel, junk and the GROUPs, and each
# setting is one of inn.conf over the defaults below. From a shell script:
#   perl tests/tools/PrivateInn.pm start ROOT PORT [NAME=VALUE...]
#   perl tests/tools/PrivateInn.pm stop ROOT
package PrivateInn;
use strict;
use warnings;
use File::Basename qw(basename);
use File::Copy qw(copy);
use File::Path qw(make_path);

our $bin = '/usr/lib/news/bin';
our $pathhost = 'private-inn.example';

sub slurp { my ($f) = @_; open(my $h, '<:raw', $f) or die "$f: $!\n"; local $/; my $t = <$h>; return $t // ''; }

sub installed { return -x "$bin/innd"; }

# Runs a shell command as the user news, with the private server's inn.conf.
sub as_news {
    my ($root, $cmd) = @_;
    return system('su', 'news', '-s', '/bin/sh', '-c', "INNCONF=$root/etc/inn.conf; export INNCONF; $cmd");
}

sub write_conf {
    my ($root, $port, %over) = @_;
    my %set = (pathetc => "$root/etc", pathdb => "$root/db", pathrun => "$root/run",
        pathlog => "$root/log", pathtmp => "$root/tmp", pathspool => "$root/spool",
        patharticles => "$root/spool/articles", pathoverview => "$root/spool/overview",
        pathincoming => "$root/spool/incoming", pathoutgoing => "$root/spool/outgoing",
        patharchive => "$root/spool/archive", pathhost => $pathhost, domain => 'example.invalid',
        server => '127.0.0.1', bindaddress => '127.0.0.1', port => $port,
        artcutoff => 0, doinnwatch => 'false', nnrpdloadlimit => 0, maxartsize => 0,
        docnfsstat => 'false', logsitename => 'false', pgpverify => 'false', %over);
    # Where the server listens is not for a caller to widen: an IPv4 address
    # alone makes innd open no IPv6 socket.
    $set{bindaddress} = '127.0.0.1';
    open(my $in, '<', '/etc/news/inn.conf') or die "/etc/news/inn.conf: $!\n";
    open(my $out, '>', "$root/etc/inn.conf") or die "$root/etc/inn.conf: $!\n";
    while (<$in>) { print $out $_ unless /^#?(\w+):/ && (exists $set{$1} || $1 eq 'bindaddress6'); }
    print $out "$_: $set{$_}\n" for sort keys %set;
    close $out;
}

sub start {
    my ($root, $port, $groups, %over) = @_;
    die "INN is not installed ($bin/innd)\n" unless installed();
    make_path(map { "$root/$_" } qw(etc db run log tmp spool/articles spool/overview
        spool/incoming/bad spool/outgoing spool/archive spool/tmp));
    for my $f (glob('/etc/news/*')) { copy($f, "$root/etc/") if -f $f && basename($f) ne 'inn.conf'; }
    write_conf($root, $port, %over);
    open(my $act, '>', "$root/db/active") or die "$root/db/active: $!\n";
    print $act "$_ 0000000000 0000000001 y\n" for qw(control control.cancel junk), @$groups;
    close $act;
    for my $f (qw(history active.times newsgroups)) { open(my $h, '>', "$root/db/$f") or die; close $h; }
    system('chown', '-R', 'news:news', $root) == 0 or die "chown failed\n";
    as_news($root, "$bin/makedbz -i -o -s 1000") == 0 or die "makedbz failed\n";
    as_news($root, "$bin/innd -f >$root/log/innd.out 2>&1 &") == 0 or die "innd failed\n";
    for (1 .. 100) {    # up to 10 s for its control channel
        return if as_news($root, "$bin/ctlinnd -s -t 1 mode >/dev/null 2>&1") == 0;
        select(undef, undef, undef, 0.1);
    }
    die "innd did not start: " . slurp("$root/log/innd.out");
}

# Stops the server and waits until it is gone, so that all it stored is
# written.
sub stop {
    my ($root) = @_;
    as_news($root, "$bin/ctlinnd -s -t 5 shutdown done >/dev/null 2>&1");
    for (1 .. 100) {
        last unless -e "$root/run/innd.pid" && kill(0, 0 + slurp("$root/run/innd.pid"));
        select(undef, undef, undef, 0.1);
    }
}

unless (caller) {
    my ($what, $root, @rest) = @ARGV;
    die "usage: PrivateInn.pm start ROOT PORT [NAME=VALUE...] | stop ROOT\n"
        unless defined $root && $root =~ m{^/} && ($what // '') =~ /^(start|stop)$/;
    if ($what eq 'start') {
        my ($port, @pairs) = @rest;
        die "start needs a PORT\n" unless ($port // '') =~ /^\d+$/;
        start($root, $port, [], map { split /=/, $_, 2 } @pairs);
    } else {
        stop($root);
    }
}
1;
