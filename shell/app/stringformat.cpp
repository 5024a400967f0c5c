// Formatting of the string table's patterns; see strings.h.
#include "app/strings.h"

// Walks the pattern once and copies plain characters; a '%' in the last position is copied as it
// is. The counter next counts only the arguments taken by %s, %d, %i and %u, so numbered inserts
// do not move it. Example: "%d of %d" with (3, 12) gives "3 of 12".
QString FormatText(const QString& pattern, const QVariantList& args) {
    QString out;
    out.reserve(pattern.size() + 32);
    int next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        QChar c = pattern[i];
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        QChar f = pattern[i + 1];
        if (f == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
        } else if (f >= QLatin1Char('1') && f <= QLatin1Char('9')) {
            // '1' maps to index 0, so "%2" reads args[1]; a number past the end of the list
            // inserts nothing but still uses up both characters.
            int n = f.unicode() - '1';
            if (n < args.size())
                out += args[n].toString();
            ++i;
        } else if (f == QLatin1Char('s') || f == QLatin1Char('d') || f == QLatin1Char('i') ||
                   f == QLatin1Char('u')) {
            // When the arguments run out, the directive is dropped from the output.
            if (next < args.size()) {
                const QVariant& a = args[next++];
                if (f == QLatin1Char('s'))
                    out += a.toString();
                else if (f == QLatin1Char('u'))
                    out += QString::number(a.toULongLong());
                else
                    out += QString::number(a.toLongLong());
            }
            ++i;
        } else {
            // Any other character after '%' keeps the '%', and the next pass copies that
            // character, so "%x" stays "%x".
            out += c;
        }
    }
    return out;
}

// An unknown id gives an empty pattern and so an empty result.
QString FormatStringRes(unsigned id, const QVariantList& args) {
    return FormatText(LoadStringRes(id), args);
}
