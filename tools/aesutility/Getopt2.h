#pragma once
// The command line's own small option parser. Options are single letters
// after "-", grouped ("-vc") or alone; a letter followed by ":" in the option
// list takes a value, attached ("-sfile") or as the next word ("-s file").
// A value never begins with "-", except "-" alone ("-k -": the standard input).

namespace getopt2state {
// Index of the word being read (word 0 is the program's name) and position
// of the next character inside it.
extern int optind;
extern int offset;
// Back to the first word, for a new command line.
void reset();
}  // namespace getopt2state

// Returns the next option letter (value set for options that take one),
// '?' for a refused option, 0 for an empty position, or -1 at the end of the
// words or for a word that is no option (value = that word).
int getopt2(int argc, char* const argv[], const char* optionList, const char** value);
