# The mail form's program: the command processor runs this batch file, which hands the
# request to the Perl script beside it (the server runs .EXE and .BAT files only).
exec perl "$(dirname "$0")/mailform.pl"
