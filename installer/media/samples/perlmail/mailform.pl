#!/usr/bin/perl
# Composes a mail message from the mail form's fields and shows it. Sending is left to the
# administrator: set $mailer and $recipient, and the message goes to the mailer's input.
use strict;
use warnings;

my $mailer = '';      # e.g. '/usr/sbin/sendmail -t'
my $recipient = '';   # e.g. 'webmaster@example.com'

my $input = '';
read(STDIN, $input, $ENV{CONTENT_LENGTH} || 0);
my %field;
for my $pair (split /&/, $input) {
  my ($name, $value) = split /=/, $pair, 2;
  next unless defined $name;
  $value = '' unless defined $value;
  for ($name, $value) { tr/+/ /; s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge; }
  $field{$name} = $value;
}
# Header fields take one line each, so a field cannot add headers of its own.
for my $name ('from', 'subject') { ($field{$name} = $field{$name} // '') =~ s/[\r\n].*//s; }
my $message = "To: $recipient\nFrom: $field{from}\nSubject: $field{subject}\n\n" . ($field{body} // '') . "\n";
my $html = $message;
$html =~ s/&/&amp;/g; $html =~ s/</&lt;/g; $html =~ s/>/&gt;/g;
print "Content-type: text/html\r\n\r\n";
print "<HTML><HEAD><TITLE>Your message</TITLE></HEAD><BODY><H1>Your message</H1><PRE>$html</PRE>";
if ($mailer ne '' && $recipient ne '' && open(my $pipe, '|-', $mailer)) {
  print $pipe $message;
  close $pipe;
  print "<P>Sent.</P>";
} else {
  print "<P>Not sent: no mailer is set in mailform.pl.</P>";
}
print "</BODY></HTML>\n";
