#!/usr/bin/perl
# Measures what a news server makes of rnbatch's batches of newsreader saves.
#
# For each save (a file, or a directory of one save's files) it finds the
# saved articles by their Message-IDs, converts a copy with rnbatch -nc,
# feeds every batch to a fresh INN of its own with rnews, and reads every
# article that INN stored. It counts
#   intact  saved articles stored as one article each: all their header lines
#           and all their body lines, in order, and nothing of another
#           article (a line may be shorter, as a cut leaves it);
#   exact   saved articles stored byte for byte as saved, but for the trailing
#           blanks the conversion removes, lines over 998 characters cut,
#           the one empty line a writer puts after an article, and what the
#           server itself changes (its own name in front of Path, Xref);
#   foreign stored articles that are none of the saved ones.
#
# Usage (as root, with Debian's inn2 installed; no server needs to run: each
# save gets a private INN listening on 127.0.0.1 only, started and stopped
# here):
#   tests/tools/inn_roundtrip.pl [--rnbatch BUILD/rnbatch] [--ids FILE]
#                                [--port N] [--verbose] [--dump DIR] SAVE...
# The default SAVEs are the saves in tests/e2e/newsreader_saves/hard_cases
# and the Babyl saves beside them, the default ids file hard_cases'
# articles.txt. In a Babyl save every article is found by its framing, and
# its Message-ID is wanted with those of the ids file. --verbose names each
# saved article's fate, --dump writes what was wanted and what was stored of
# each article not stored exactly into DIR; KEEP=1 keeps the work directories.
use strict;
use warnings;
use Cwd qw(getcwd);
use File::Basename qw(dirname basename);
use File::Copy qw(copy);
use File::Temp qw(tempdir);
use Getopt::Long;
use lib dirname(Cwd::abs_path(__FILE__));
use PrivateInn;

my $top = dirname(dirname(dirname(__FILE__)));
my $cases = "$top/tests/e2e/newsreader_saves/hard_cases";
my %opt = (rnbatch => "$top/build/rnbatch", port => 1190, ids => '');
GetOptions(\%opt, 'rnbatch=s', 'ids=s', 'port=i', 'verbose', 'dump=s') or die "bad options\n";
my @saves = @ARGV ? @ARGV : ((grep { basename($_) ne 'articles.txt' } sort glob("$cases/*")),
                             sort glob(dirname($cases) . '/*.babyl'));
$opt{ids} ||= (@ARGV ? dirname($saves[0]) : $cases) . '/articles.txt';
die "no rnbatch at $opt{rnbatch}\n" unless -x $opt{rnbatch};
$opt{rnbatch} = getcwd() . "/$opt{rnbatch}" unless $opt{rnbatch} =~ m{^/};
my $innbin = $PrivateInn::bin;
die "INN is not installed ($innbin/innd)\n" unless PrivateInn::installed();

my %wanted;    # the Message-IDs of the saved articles
open(my $idf, '<', $opt{ids}) or die "$opt{ids}: $!\n";
while (<$idf>) { $wanted{$1} = 1 if /^(<[^>\s]+>)/; }
close $idf;

sub slurp { my ($f) = @_; open(my $h, '<:raw', $f) or die "$f: $!\n"; local $/; my $t = <$h>; return $t // ''; }

# --- The saved articles of one file -----------------------------------------
# Each saved article starts at its Path line (or at the Received lines right
# before it; a form feed in front of that line is a printer's) and runs up to
# the next article's start. In a save framed by
# "From " separators or MMDF delimiters those framing lines, and the one
# empty line before them or at the end of the file, belong to no article.

my $delimiter = "\x01\x01\x01\x01";
sub is_framing { my ($l) = @_; return $l eq $delimiter || $l =~ /^From /; }
sub is_header_like { my ($l) = @_; return $l =~ /^\f?[^\s:]+:/ || $l =~ /^[ \t]/; }

# A Babyl save: each message behind its Ctrl-_ and Ctrl-L and its attribute
# line. Its article stands behind "*** EOOH ***"; for a "1," message it is
# the original header before that line (without an empty line that ends it
# there) and the body behind the header as shown, from the empty line on.
sub babyl_articles {
    my ($text) = @_;
    my @messages = split /^\x1f\n?\f\n/m, $text;
    shift @messages;    # the options block
    my @articles;
    for my $m (@messages) {
        $m =~ s/^\x1f\n?\z//m;    # the end of the last message
        my ($attributes, $rest) = split /\n/, $m, 2;
        my ($before, $after) = split /^\*\*\* EOOH \*\*\*\n/m, $rest, 2;
        my $a = $after;
        if ($attributes =~ /^1,/) {
            $before =~ s/\n\n\z/\n/;
            my $shown = "\n$after";
            $a = $before . substr($shown, index($shown, "\n\n") + 1);
        }
        $wanted{$1} = 1 if $a =~ /^message-id:\s*(<[^>\s]+>)\s*$/mi;
        push @articles, $a;
    }
    return @articles;
}

sub saved_articles {
    my ($text) = @_;
    $text =~ s/\r\n/\n/g;
    return babyl_articles($text) if $text =~ /^BABYL OPTIONS:/;
    my @l = split /\n/, $text, -1;
    pop @l if @l && $l[-1] eq '';    # the end of the last line
    my @starts;
    for my $i (0 .. $#l) {
        next unless $l[$i] =~ /^message-id:\s*(<[^>\s]+>)\s*$/i && $wanted{$1};
        my $k = $i;
        $k-- while $k > 0 && $l[$k] !~ /^\f?path:/i && is_header_like($l[$k - 1]);
        next unless $l[$k] =~ /^\f?path:/i;
        # Received lines with their continuations right before Path are the
        # article's own.
        while ($k > 0) {
            my $j = $k - 1;
            $j-- while $j > 0 && $l[$j] =~ /^[ \t]/;
            last unless $l[$j] =~ /^\f?received:/i;
            $k = $j;
        }
        push @starts, $k;
    }
    @starts = sort { $a <=> $b } @starts;
    my $framed = @starts && $starts[0] > 0 && is_framing($l[$starts[0] - 1]);
    # Where each article ends: before a separator right before the next
    # article and the delimiters before it.
    my (@ends, @at_delimiter);
    for my $n (0 .. $#starts) {
        my $end = $n < $#starts ? $starts[$n + 1] : scalar @l;
        my $e = $end;
        if ($framed) {
            $e-- if $n < $#starts && $e > $starts[$n] && $l[$e - 1] =~ /^From /;
            $e-- while $e > $starts[$n] && $l[$e - 1] eq $delimiter;
        }
        push @ends, $e;
        push @at_delimiter, $framed && $e < $end && $l[$e] eq $delimiter;
    }
    # The one empty line before them frames the article, but before a
    # delimiter only when every article that ends at one has it (some MMDF
    # writers put none, and an article's own last empty line stands there).
    my $every_delimited_framed = !grep {
        $at_delimiter[$_] && !($ends[$_] > $starts[$_] && $l[$ends[$_] - 1] eq '')
    } 0 .. $#starts;
    my @articles;
    for my $n (0 .. $#starts) {
        my $end = $n < $#starts ? $starts[$n + 1] : scalar @l;
        if ($framed) {
            my $e = $ends[$n];
            my $frames = $at_delimiter[$n] ? $every_delimited_framed : ($e < $end || $n == $#starts);
            $e-- if $frames && $e > $starts[$n] && $l[$e - 1] eq '';
            $end = $e;
        }
        my $text = join('', map { "$_\n" } @l[$starts[$n] .. $end - 1]);
        $text =~ s/^\f//;    # a printer's page break
        push @articles, $text;
    }
    return @articles;
}

# --- What the conversion may change ----------------------------------------

# A line cut at 998 bytes, never inside a UTF-8 sequence.
sub cut_line {
    my ($l) = @_;
    return $l if length($l) <= 998;
    my $n = 998;
    $n-- while $n > 0 && (ord(substr($l, $n, 1)) & 0xC0) == 0x80;
    return substr($l, 0, $n);
}

# Trailing blanks go, but for the signature delimiter and a header line whose
# value is only blanks.
sub as_converted {
    my ($article) = @_;
    my $header = 1;
    my $out = '';
    for my $l (split /\n/, $article) {
        my $c = cut_line($l);
        (my $t = $c) =~ s/ +$//;
        my $keep = $c eq '-- ' || ($header && $t =~ /^[^:]*:$/);
        $out .= ($keep ? $c : $t) . "\n";
        $header = 0 if $t eq '';
    }
    # split drops trailing empty lines: put them back, trimmed
    $article =~ /(\n*)\z/;
    $out .= substr($1, 1) if length($1) > 1;
    return $out;
}

sub head_and_body {
    my ($t) = @_;
    my ($h, $b) = split /\n\n/, $t, 2;
    my @h = grep { !/^xref:/i } split /\n/, $h;
    return (\@h, $b // '');
}

sub message_id {
    my ($t) = @_;
    my ($h) = split /\n\n/, $t, 2;
    return $h =~ /^message-id:\s*(<[^>\s]+>)/im ? $1 : '';
}

# The stored article with the server's own mark taken off its Path.
sub unmarked {
    my ($t, $self) = @_;
    $t =~ s/\r\n/\n/g;
    $t =~ s/^(path:\s*)\Q$self\E!/$1/im;
    return $t;
}

# Each line of the stored text the line of the saved one, or the start of it
# (a cut), trailing blanks aside.
sub same_lines {
    my ($stored, $saved) = @_;
    return 0 unless @$stored == @$saved;
    for my $i (0 .. $#$stored) {
        (my $x = $stored->[$i]) =~ s/ +$//;
        (my $y = $saved->[$i]) =~ s/ +$//;
        return 0 unless $x eq substr($y, 0, length $x);
    }
    return 1;
}

sub is_intact {
    my ($stored, $saved) = @_;
    my ($sh, $sb) = head_and_body($stored);
    my ($ah, $ab) = head_and_body($saved);
    my @s = split /\n/, $sb;
    my @a = split /\n/, $ab;
    pop @s while @s && $s[-1] =~ /^ *$/;
    pop @a while @a && $a[-1] =~ /^ *$/;
    return same_lines($sh, $ah) && same_lines(\@s, \@a);
}

sub is_exact {
    my ($stored, $want) = @_;
    my ($sh, $sb) = head_and_body($stored);
    my ($wh, $wb) = head_and_body($want);
    return join("\n", @$sh) eq join("\n", @$wh) && $sb eq $wb;
}

# --- A private INN (tests/tools/PrivateInn.pm) --------------------------------

my $self = $PrivateInn::pathhost;
sub run_as_news { return PrivateInn::as_news(@_); }
sub start_inn { PrivateInn::start($_[0], $opt{port}, [qw(local.saves local.other)]); }
sub stop_inn { PrivateInn::stop(@_); }

# Every article the server stored, by the tokens of its history (read once
# the server is down, so that all of it is written).
sub stored_articles {
    my ($root) = @_;
    my (@texts, %seen);
    for my $t (grep { !$seen{$_}++ } slurp("$root/db/history") =~ /(@[0-9A-F]+@)/g) {
        open(my $a, '-|', 'su', 'news', '-s', '/bin/sh', '-c',
            "INNCONF=$root/etc/inn.conf; export INNCONF; $innbin/sm $t") or die;
        local $/;
        push @texts, scalar(<$a>) // '';
        close $a;
    }
    return @texts;
}

# --- One save ----------------------------------------------------------------

my %total = (saved => 0, intact => 0, exact => 0, lost => 0, foreign => 0);
printf "%-24s %6s %6s %6s %6s %8s\n", 'save', 'saved', 'intact', 'exact', 'lost', 'foreign';
for my $save (@saves) {
    my @files = -d $save ? sort glob("$save/*") : ($save);
    my @saved = map { saved_articles(slurp($_)) } @files;
    my $work = tempdir('inn-roundtrip-XXXXXX', TMPDIR => 1, CLEANUP => !$ENV{KEEP});
    chmod 0755, $work;
    mkdir "$work/news";
    copy($_, "$work/news/" . basename($_)) for @files;
    system("cd '$work/news' && '$opt{rnbatch}' -nc </dev/null >'$work/console' 2>&1") == 0
        or warn "rnbatch failed on $save:\n" . slurp("$work/console");
    my $root = "$work/inn";
    start_inn($root);
    for my $f (@files) {
        my $batch = "$work/news/" . basename($f);
        next unless slurp($batch) =~ /^#! rnews /;
        chmod 0644, $batch;
        run_as_news($root, "$innbin/rnews -a -r 127.0.0.1 -P $opt{port} '$batch' >>$root/log/rnews.out 2>&1");
    }
    stop_inn($root);
    my %stored;
    my $foreign = 0;
    for my $text (stored_articles($root)) {
        my $t = unmarked($text, $self);
        my $id = message_id($t);
        if ($wanted{$id}) { push @{ $stored{$id} }, $t; } else { $foreign++; }
    }
    my ($intact, $exact, $lost) = (0, 0, 0);
    for my $a (@saved) {
        my $id = message_id($a);
        my $s = shift @{ $stored{$id} || [] };
        if (!defined $s) { $lost++; print "  lost $id\n" if $opt{verbose}; next; }
        my $want = as_converted($a);
        my $same = is_exact($s, $want);
        $exact++ if $same;
        $intact++ if $same || is_intact($s, $a);
        if ($opt{dump} && !$same) {
            open(my $w, '>', "$opt{dump}/$id.want"); print $w $want; close $w;
            open(my $g, '>', "$opt{dump}/$id.stored"); print $g $s; close $g;
        }
        printf "  %s %s\n", $id, $same ? 'exact' : is_intact($s, $a) ? 'intact' : 'broken' if $opt{verbose};
    }
    printf "%-24s %6d %6d %6d %6d %8d\n", basename($save), scalar @saved, $intact, $exact, $lost, $foreign;
    $total{saved} += @saved;
    $total{intact} += $intact;
    $total{exact} += $exact;
    $total{lost} += $lost;
    $total{foreign} += $foreign;
}
printf "%-24s %6d %6d %6d %6d %8d\n", 'all', @total{qw(saved intact exact lost foreign)};
