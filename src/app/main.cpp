#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Form1/StartFolder.h"
#include "Form1/qt/Application.h"
#include "Form1/qt/Form1.h"
#include "Form1/qt/MessageBox.h"
#include "Product.h"
#include "conversion/ConversionHost.h"

namespace {

// Every size the program holds (scripts/make-icon), so that a dock or a panel that takes the
// window's own icon draws it sharp at its size.
QIcon ProgramIcon() {
    QIcon icon;
    for (const QFileInfo& file :
         QDir(QStringLiteral(":/icons")).entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
        icon.addFile(file.filePath());
    }
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own arguments, taken before Qt sees them: --help and --version need no
    // display.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const form1::Start start = form1::StartFolder(arguments);
    if (start.action == form1::Start::Action::Print) {
        std::fputs(start.text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    Application app(argc, argv);
    app.setWindowIcon(ProgramIcon());
    if (start.action == form1::Start::Action::Refuse) {
        ShowMessageBox(nullptr, QString::fromStdString(start.text),
                       QString::fromUtf8(conversion::ApplicationTitle), true);
        return 1;
    }
    try {
        Form1 form;
        form.SetSourceName(start.source);
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        // Only the window's making can get here: every event handler catches its own.
        std::fprintf(stderr, PELLAMOR_PROGRAM_NAME ": cannot open its window: %s\n", e.what());
        return 1;
    }
}
