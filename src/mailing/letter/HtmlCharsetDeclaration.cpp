// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlCharsetDeclaration.h"

#include <QRegularExpression>

namespace HtmlCharsetDeclaration {

QString rewrite(const QString &html, const QString &charset)
{
    // A <meta> tag, then within it "charset=" and the name, quoted or not.
    static const QRegularExpression declaration(
        QStringLiteral(R"((<meta\b[^>]*?\bcharset\s*=\s*["']?)([^"'\s;/>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    if (!html.contains(QLatin1String("charset"), Qt::CaseInsensitive))
        return html;
    QString result = html;
    result.replace(declaration, QStringLiteral("\\1") + charset);
    return result;
}

} // namespace HtmlCharsetDeclaration
