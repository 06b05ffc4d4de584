#include "worker/mythread.h"

// Placeholder until this stage is built.
void mythread::getmad() {}
