// Lays out the end-user agreement text as the PDF that "License Agreement"
// opens, so that both documents always say the same thing.
//
// Usage: mailferry-eula-pdf <Eula.txt> <Eula.pdf>

#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << "mailferry-eula-pdf: " << message << '\n';
    return 1;
}

bool readText(const QString &path, QString *text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

// The text file marks its title and section headings by capitals alone
// ("1. DEFINITIONS"); the PDF sets them in bold.
bool isHeading(const QString &line)
{
    return line.contains(QRegularExpression(QStringLiteral("[A-Z]"))) && line == line.toUpper()
        && line.size() < 80;
}

void emphasiseHeadings(QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!isHeading(block.text()))
            continue;
        QTextCursor cursor(block);
        cursor.select(QTextCursor::BlockUnderCursor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        if (block == document->begin())
            bold.setFontPointSize(13);
        cursor.mergeCharFormat(bold);
    }
}

// QTextDocument::print breaks the text into pages, keeps a margin round it and
// numbers the pages at the bottom.
void layOut(const QString &text, QPdfWriter *writer)
{
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSize(10);
    document.setDefaultFont(font);
    document.setPlainText(text);
    emphasiseHeadings(&document);
    document.print(writer);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return fail(QStringLiteral("usage: mailferry-eula-pdf <Eula.txt> <Eula.pdf>"));

    QString text;
    if (!readText(arguments.at(1), &text))
        return fail(QStringLiteral("cannot read %1").arg(arguments.at(1)));

    // Written beside the target and renamed at the end: a failed run leaves
    // the previous PDF, never half of a new one.
    QSaveFile output(arguments.at(2));
    if (!output.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(arguments.at(2), output.errorString()));
    {
        QPdfWriter writer(&output);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Mailferry End-User License Agreement"));
        writer.setCreator(QStringLiteral("Orvane"));
        layOut(text, &writer);
    }
    if (!output.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(arguments.at(2), output.errorString()));
    return 0;
}
