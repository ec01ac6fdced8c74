#include <QIcon>
#include <cstdio>
#include <exception>

#include "Form1/qt/Application.h"
#include "Form1/qt/Form1.h"
#include "Product.h"

int main(int argc, char** argv) {
    Application app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/Pellamor.ico")));
    try {
        Form1 form;
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        // Only the window's making can get here: every event handler catches its own.
        std::fprintf(stderr, PELLAMOR_PROGRAM_NAME ": cannot open its window: %s\n", e.what());
        return 1;
    }
}
