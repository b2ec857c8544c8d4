// Writes small synthetic star fields for the end-to-end test: one file per path named, in the
// format its extension names.
#include "StarField.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList paths = app.arguments().mid(1);
    unsigned seed = 1;
    for (const QString &path : paths) {
        const QString error = Quorvel::Testing::writeStarField(path, 480, 360, seed++);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    return paths.isEmpty() ? 2 : 0;
}
