// kalvor-certify: the certification battery against one sign, from a command line.

#include "Certify.h"
#include "CertifyCommandLine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>

using namespace kalvor::certify;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kalvor-certify"));

    QString error;
    const auto commandLine = ParseCertifyCommandLine(QCoreApplication::arguments(), error);
    if (!commandLine) {
        std::cerr << "kalvor-certify: " << error.toStdString() << "\n"
                  << "Try 'kalvor-certify --help'.\n";
        return kExitUsage;
    }
    if (commandLine->help) {
        std::cout << CertifyUsage().toStdString();
        return kExitPassed;
    }
    // A device path stands in for COM1, the way KALVOR_COM1 points COM1 at a device.
    if (!commandLine->serialPath.isEmpty())
        qputenv("KALVOR_COM1", QFile::encodeName(commandLine->serialPath));
    return RunCertify(commandLine->options, std::cout, std::cerr);
}
