#!/usr/bin/perl
# Counts the requests of transaction log files (the common log format): per status code,
# per client and the most requested URLs. Usage: wwwstat.pl KX*.LOG
use strict;
use warnings;

my (%status, %client, %url, $total);
while (my $line = <>) {
  next unless $line =~ /^(\S+) \S+ \S+ \[[^\]]*\] "(?:\S+ )?(\S+)[^"]*" (\d{3}) /;
  $client{$1}++; $url{$2}++; $status{$3}++; $total++;
}
$total //= 0;
print "Requests: $total\n\nBy status:\n";
printf "  %s %6d\n", $_, $status{$_} for sort keys %status;
print "\nBy client:\n";
printf "  %-40s %6d\n", $_, $client{$_} for grep { defined } (sort { $client{$b} <=> $client{$a} } keys %client)[0 .. 9];
print "\nMost requested:\n";
my @top = (sort { $url{$b} <=> $url{$a} } keys %url)[0 .. 9];
printf "  %-60s %6d\n", $_, $url{$_} for grep { defined } @top;
