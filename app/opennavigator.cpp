#include "Window1.h"

// Placeholder until the questionnaire window is built.
void Window1::opennavigator() {}
