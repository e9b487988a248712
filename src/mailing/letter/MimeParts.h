// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GMimeInclude.h"
#include "InlinePictures.h"

#include <QByteArray>
#include <QString>

// The MIME parts of a letter as GMime objects: text parts in the charset
// their text fits, inline pictures, file names, boundaries, and the
// process-wide set-up GMime needs.
namespace MimeParts {

// Before the first GMime object.
void ensureGMime();

// CR LF and a lone CR become LF.
QString normaliseLineBreaks(const QString &text);

// Random hex from the kernel's generator, which needs no file: GMime's own
// identifiers open /dev/urandom for every letter.
QByteArray randomHex(int bytes);

// Every multipart of the letter gets a boundary of its own before GMime
// would make one.
void setBoundaries(GMimeObject *object);

// The local time zone, read once: GLib looks at /etc/localtime anew for
// every "now" otherwise.
GTimeZone *localZone();

// A content holding a copy of bytes; the caller owns the reference.
GMimeDataWrapper *wrapperFor(const QByteArray &bytes);

// The charset the parameter name of list is written in.
void setParamCharset(GMimeParamList *list, const char *name, const char *charset);

// The lightest transfer encoding that carries the part's text, bytes.
void setBestEncoding(GMimePart *part, const QByteArray &bytes);

// A text part of LF-ended text in the charset the text fits; an HTML text's
// <meta> charset is made to name that charset.
GMimeObject *newTextPart(const QString &lfText, const char *subtype);

// Writes an existing header's value exactly as given.
void setRawHeader(GMimeObject *object, const char *field, const QByteArray &value);

// The part's file name in Content-Type and Content-Disposition, controls
// made spaces, in a form no reader decodes into something else.
void setFileName(GMimePart *part, const QString &name);

// withContent false leaves the content to be filled in while rendering.
GMimeObject *newInlinePicture(const InlinePictures::Picture &picture, bool withContent);

} // namespace MimeParts
