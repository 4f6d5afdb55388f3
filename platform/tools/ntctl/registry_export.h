// ntctl reg export and reg import: a readable text of keys and values that import
// reads back to exactly the same types and bytes.
#pragma once

// ntctl reg export [KEY]: the text of KEY (HKEY_LOCAL_MACHINE when omitted) and
// everything below it on standard output. Returns the exit status.
int RunRegistryExport(int argc, char** argv);

// ntctl reg import FILE: creates the keys and sets the values FILE holds ("-" reads
// standard input); nothing is changed when any line of it is malformed. Returns the
// exit status.
int RunRegistryImport(int argc, char** argv);
