#!/usr/bin/perl
# The quick fix a sysop might write instead of running sbspacer: in the
# current directory, pad the SEEN-BY block of every *.msg in place. No
# scratch copy, no sync, no interpreter: read the file, regex the block,
# write it back over itself when a line changed. A crash while it writes
# can leave a message cut short; it is here only to be timed against.
#
# The block runs from the first "SEEN-BY: " through the line holding the
# last "SEEN-BY: " or "\x01PATH: "; lines end with CR, and each block line
# that does not end with a space gets one before its CR.
use strict;
use warnings;

my ($examined, $rewritten) = (0, 0);
opendir(my $dir, '.') or die "cannot list .: $!\n";
my @names = grep { /\.msg\z/i && -f $_ } readdir($dir);
closedir($dir);

for my $name (@names) {
    open(my $in, '<:raw', $name) or die "cannot read $name: $!\n";
    my $text = do { local $/; <$in> };
    close($in);
    ++$examined;

    my $first = index($text, 'SEEN-BY: ');
    next if $first < 0;
    my $last = rindex($text, 'SEEN-BY: ');
    my $path = rindex($text, "\x01PATH: ");
    $last = $path if $path > $last;
    # The CR that ends the line of the last marker; a last line without a
    # CR is left as it is.
    my $end = index($text, "\r", $last);
    $end = rindex($text, "\r") if $end < 0;
    next if $end < $first;

    my $block = substr($text, $first, $end - $first + 1);
    my $count = ($block =~ s/(?<! )\r/ \r/g);
    next unless $count;
    substr($text, $first, $end - $first + 1) = $block;

    open(my $out, '>:raw', $name) or die "cannot write $name: $!\n";
    print {$out} $text or die "cannot write $name: $!\n";
    close($out) or die "cannot write $name: $!\n";
    ++$rewritten;
}
print "pad_in_place: $examined messages, $rewritten rewritten\n";
