#pragma once

#include <QByteArray>
#include <QString>

// The machine identifier: the hardware serial number from the system's DMI
// data, reduced to its ASCII letters and digits (letter case kept). Empty when
// the data cannot be read (it is often readable by root only).
namespace MachineIdentifier {
QString read(const QString &path = QStringLiteral("/sys/class/dmi/id/product_serial"));
QString filter(const QByteArray &raw);
}  // namespace MachineIdentifier
