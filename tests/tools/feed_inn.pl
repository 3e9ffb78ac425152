#!/usr/bin/perl
# Runs the commands of README.md's section on feeding the batches to a news
# server, as written there, against a real INN on 127.0.0.1, and checks what
# the section promises: every article of the converted samples arrived once
# and whole, the worked example's two articles (no angle brackets in their
# Message-IDs) were refused and news.notice names them, a second run of the
# loop feeds nothing, and a second save under a name that fed/ holds already
# goes there under a number, the first one kept.
#
# Usage (as root, with Debian's inn2 installed: tests/tools/install_inn.sh):
#   tests/tools/feed_inn.pl [--build BUILD] [--port N]
# The server is a private one (tests/tools/PrivateInn.pm) with Debian's own
# artcutoff and remembertrash, so that the README's settings are needed;
# the commands get its inn.conf and active file in the place of the system's
# (/etc/news/inn.conf, /var/lib/news/active) and run as root without their
# `sudo`, but the loop, which runs as the user uucp (a member of the group
# uucp, as the README asks of a user). Where no syslog daemon runs, the
# server's news.notice is written here from its syslog messages (a socket at
# /dev/log for the time of the test); where one runs, that check is skipped.
# KEEP=1 keeps the work directory.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname basename);
use File::Copy qw(copy);
use File::Temp qw(tempdir);
use Getopt::Long;
use IO::Socket::UNIX;
use Socket qw(SOCK_DGRAM);
use lib dirname(abs_path(__FILE__));
use PrivateInn;

my $top = dirname(dirname(dirname(abs_path(__FILE__))));
my %opt = (build => "$top/build", port => 1193);
GetOptions(\%opt, 'build=s', 'port=i') or die "usage: feed_inn.pl [--build BUILD] [--port N]\n";
my $build = abs_path($opt{build}) // die "no build directory $opt{build}\n";
die "no rnbatch in $build\n" unless -x "$build/rnbatch";
die "INN is not installed: run tests/tools/install_inn.sh\n" unless PrivateInn::installed();
die "feed_inn.pl runs as root\n" unless $> == 0;

my ($passed, $failed) = (0, 0);
sub check {
    my ($ok, $what) = @_;
    if ($ok) { $passed++; print "ok: $what\n"; } else { $failed++; print "FAILED: $what\n"; }
    return $ok;
}
sub slurp { return PrivateInn::slurp(@_); }
sub spew { my ($f, $t) = @_; open(my $h, '>:raw', $f) or die "$f: $!\n"; print $h $t; close $h or die "$f: $!\n"; }

# --- The README's commands ----------------------------------------------------

my $readme = slurp("$top/README.md");
my ($feeding) = $readme =~ /^## Feeding the batches to a news server\n(.*?)^## /ms
    or die "README.md has no section on feeding the batches\n";
my @blocks = $feeding =~ /^```sh\n(.*?)^```\n/msg;
sub block_with {
    my ($word) = @_;
    my @b = grep { index($_, $word) >= 0 } @blocks;
    die "README.md: no one block of the feeding section holds '$word'\n" unless @b == 1;
    return $b[0];
}
my $settings = block_with('artcutoff');
my $groups = block_with('ctlinnd newgroup');
my $loop = block_with('rnews <');
my ($worked) = $readme =~ /^Before, `news\.txt`[^\n]*\n\n```\n(.*?)^```\n/ms
    or die "README.md has no worked example\n";

# --- The server, its syslog, the news directory --------------------------------

my $work = tempdir('feed-inn-XXXXXX', TMPDIR => 1, CLEANUP => !$ENV{KEEP});
chmod 0755, $work;
my $root = "$work/inn";
my $news = "$work/news";
$ENV{INNCONF} = "$root/etc/inn.conf";
$ENV{PATH} = "$build:/usr/sbin:/usr/bin:/sbin:/bin";
my $notice = "$root/log/news.notice";

# The server's syslog messages of the facility news, notice and worse, as
# Debian's syslog set-up writes them to news.notice.
my $syslog_pid;
sub start_syslog {
    return 0 if -e '/dev/log';
    my $socket = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => '/dev/log') or return 0;
    chmod 0666, '/dev/log';
    $syslog_pid = fork() // die "fork: $!\n";
    return 1 if $syslog_pid;
    open(my $out, '>>', $notice) or exit 1;
    $out->autoflush(1);
    while (defined $socket->recv(my $m, 65536)) {
        next unless $m =~ s/^<(\d+)>//;
        print $out "$m\n" if ($1 >> 3) == 7 && ($1 & 7) <= 5;
    }
    exit 0;
}
sub stop_syslog {
    return unless $syslog_pid;
    kill 'TERM', $syslog_pid;
    waitpid($syslog_pid, 0);
    unlink '/dev/log';
    $syslog_pid = undef;
}

sub wait_for_server {
    for (1 .. 100) {
        return 1 if PrivateInn::as_news($root, "$PrivateInn::bin/ctlinnd -s -t 1 mode >/dev/null 2>&1") == 0;
        select(undef, undef, undef, 0.1);
    }
    die "the server did not come back\n";
}

# A block of the README run as root in the news directory, with the private
# server's files in the place of the system's.
sub run_as_root {
    my ($block) = @_;
    (my $cmd = $block) =~ s/\bsudo //g;
    $cmd =~ s{/etc/news/inn\.conf}{$root/etc/inn.conf}g;
    $cmd =~ s{/var/lib/news/active}{$root/db/active}g;
    return system('/bin/sh', '-ec', "cd '$news'\n$cmd");
}

# The loop as the user uucp.
sub run_loop {
    spew("$work/loop.sh", $loop);
    return system('su', 'uucp', '-s', '/bin/sh', '-c', "cd '$news' && exec /bin/sh -e '$work/loop.sh'");
}

sub entries { my ($d) = @_; opendir(my $h, $d) or die "$d: $!\n"; return sort grep { !/^\.\.?$/ } readdir $h; }

# The articles of a batch, by its counts.
sub articles {
    my ($batch) = @_;
    my @a;
    while ($batch =~ /\G#! rnews (\d+)\n/gc) {
        push @a, substr($batch, pos($batch), $1);
        pos($batch) = pos($batch) + $1;
    }
    return @a;
}
sub message_id { my ($a) = @_; my ($h) = split /\n\n/, $a, 2; return $h =~ /^message-id:\s*(\S+)/im ? $1 : ''; }

# The article the server stored under a Message-ID, with the server's own
# name taken off its Path and its Xref line taken out.
sub stored {
    my ($id) = @_;
    my $token = output("$PrivateInn::bin/grephistory", $id);
    chomp $token;
    return undef unless $token =~ /^\@[0-9A-F]+\@$/;
    my $text = output("$PrivateInn::bin/sm", $token);
    $text =~ s/\r\n/\n/g;
    $text =~ s/^(path:\s*)\Q$PrivateInn::pathhost\E!/$1/im;
    $text =~ s/^xref:[^\n]*\n//im;
    return $text;
}
sub output {
    open(my $h, '-|', @_) or die "$_[0]: $!\n";
    local $/;
    my $text = <$h> // '';
    close $h;
    return $text;
}

mkdir $news or die "$news: $!\n";
for my $f (glob("$top/samples/*")) { copy($f, "$news/" . basename($f)) unless basename($f) eq 'demo.sh'; }
spew("$news/news.txt", $worked);
system('chown', '-R', 'uucp:uucp', $news) == 0 or die "chown failed\n";

my $catching = 0;
my $ok = eval {
    # Debian's own values, which the README's settings change.
    PrivateInn::start($root, $opt{port}, [], artcutoff => 10, remembertrash => 'true');
    $catching = start_syslog();

    check(run_as_root($settings) == 0, 'the settings of the server');
    wait_for_server();
    my $conf = slurp("$root/etc/inn.conf");
    check($conf =~ /^artcutoff: 0$/m && $conf =~ /^remembertrash: false$/m, 'inn.conf has the settings');

    check(run_as_root($groups) == 0, 'the conversion and the groups');
    my $list = slurp("$news/newgroup.nbx");
    check(scalar($list =~ /\A( [^\s]+\n)+\z/), "the group list has a blank before and LF after each group: '$list'");
    my @wanted = sort map { s/^ //r } split /\n/, $list;
    check("@wanted" eq "comp.os.misc local.test misc.forsale rec.gardening sci.physics",
        "the group list names the samples' groups: @wanted");
    my $active = slurp("$root/db/active");
    check(!grep({ $active !~ /^\Q$_\E /m } @wanted), 'the server carries every listed group');
    system('chown', '-R', 'uucp:uucp', $news) == 0 or die "chown failed\n";

    my %batches = map { $_ => slurp("$news/$_") } grep { -f "$news/$_" && slurp("$news/$_") =~ /^#! rnews / } entries($news);
    check(join(' ', sort keys %batches) eq 'comp.os.misc.txt misc.forsale.batch news.txt rec.gardening.txt sci.physics.txt',
        'the samples and the worked example are batches: ' . join(' ', sort keys %batches));

    check(run_loop() == 0, 'the loop');
    check(join(' ', sort keys %batches) eq join(' ', entries("$news/fed")), 'every batch is in fed/');
    check(!grep({ exists $batches{$_} } entries($news)), 'no batch is left in the news directory');
    check(run_loop() == 0 && join(' ', sort keys %batches) eq join(' ', entries("$news/fed")),
        'a second run of the loop moves nothing');

    # A second save under the name of a batch in fed/.
    my $again = "Path: news.example.org!not-for-mail\nFrom: dora\@green.example.net\n"
        . "Newsgroups: rec.gardening\nSubject: Tomatoes again\nDate: 5 Jan 1994 09:00:00 GMT\n"
        . "Message-ID: <dora.again\@green.example.net>\n\nThe cherry kinds ripened.\n";
    spew("$news/rec.gardening.txt", $again);
    system('chown', 'uucp:uucp', "$news/rec.gardening.txt");
    check(system('su', 'uucp', '-s', '/bin/sh', '-c', "cd '$news' && rnbatch -nc >/dev/null") == 0,
        'the second save is converted');
    $batches{'rec.gardening.txt.1'} = slurp("$news/rec.gardening.txt");
    check(run_loop() == 0, 'the loop after the second save');
    check(slurp("$news/fed/rec.gardening.txt") eq $batches{'rec.gardening.txt'}
        && slurp("$news/fed/rec.gardening.txt.1") eq $batches{'rec.gardening.txt.1'},
        'the second save is fed/rec.gardening.txt.1, the first one kept');

    PrivateInn::stop($root);
    stop_syslog();

    my ($arrived, $refused) = (0, 0);
    for my $name (sort keys %batches) {
        for my $a (articles($batches{$name})) {
            my $id = message_id($a);
            my $s = stored($id);
            if ($id =~ /^<[^<>\s]+\@[^<>\s]+>$/) {
                check(defined $s && $s eq $a, "$name: $id arrived whole") and $arrived++;
            } else {
                check(!defined $s, "$name: $id was refused");
                next unless $catching;
                check(scalar(slurp($notice) =~ /bad_messageid \Q$id\E$/m), "news.notice names $id") and $refused++;
            }
        }
    }
    check($arrived > 0, "$arrived articles arrived");
    print "skipped: news.notice, written by this machine's syslog daemon\n" unless $catching;
    1;
};
my $error = $@;
stop_syslog();
PrivateInn::stop($root) if -d "$root/run";
check(0, "the test ran to its end: $error") unless $ok;
print "feed_inn: $passed passed, $failed failed\n";
print "the work directory is kept: $work\n" if $ENV{KEEP};
exit($failed ? 1 : 0);
