#pragma once
// ZorV2AESUtility: over-encrypts one key file, or removes the
// over-encryption of one, with an installation code. Returns the result
// code, which becomes the exit status.

int runAesUtility(int argc, char* argv[]);

class TypV2AESInstallKeys;

// The same with the object that does the work given by the caller (null
// when it could not be made); it is set up here.
int runAesUtility(int argc, char* argv[], TypV2AESInstallKeys* installer);
