#include "getinstallationcode.h"

// Placeholder until the dialog is built: closes at once without a code.
getinstallationcode::getinstallationcode(mythread &, URLConnection &, QLabel &, QWidget *parent)
    : QDialog(parent) {}

getinstallationcode::~getinstallationcode() = default;
