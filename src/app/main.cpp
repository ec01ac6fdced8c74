#include <QIcon>

#include "Form1/qt/Application.h"
#include "Form1/qt/Form1.h"

int main(int argc, char** argv) {
    Application app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/Pellamor.ico")));
    Form1 form;
    form.show();
    return app.exec();
}
