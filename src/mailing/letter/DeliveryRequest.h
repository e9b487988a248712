// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"

#include <QList>
#include <QString>
#include <QStringList>

// Everything one delivery needs: the letter for one recipient and the server
// to hand it to. Taken as a value, so a delivery on a worker thread never
// sees later changes to the settings or the lists it came from.
struct DeliveryRequest
{
    QString subject;
    QString body;
    bool html = false;
    // Folder that relative picture paths of an HTML body are read from (the
    // folder of an imported HTML file); empty when there is none.
    QString baseFolder;
    QString recipientAddress;
    QString recipientName;
    QString senderAddress;
    QString senderName;
    // Files to attach; each must be a regular file when the letter is made.
    QStringList attachments;
    // Files of this recipient's own, after the others: each is read from
    // path and named name in the letter.
    struct PersonalFile
    {
        QString path;
        QString name;
    };
    QList<PersonalFile> personalFiles;
    // Where a recipient unsubscribes: an address (user@host or mailto:...)
    // or an https URL; empty for no List-Unsubscribe header.
    QString unsubscribe;

    QString host;
    int port = 25;
    // Bound on every wait for a server reply and on a stall of the data, in
    // milliseconds; 0 or less gives a fixed bound of five minutes.
    int replyWaitMs = 0;
    ConnectionSecurity security = ConnectionSecurity::Auto;
    // The certificate the user accepted for host:port (from the
    // CertificateTrustStore); empty for ordinary verification.
    CertificatePin trustedCertificate;
    // CA certificates (PEM) trusted besides the system's; empty for none.
    QString extraCaFile;
    bool useAuthentication = false;
    QString login;
    QString password;
    // An OAuth 2.0 access token: the login is then by bearer token (XOAUTH2
    // or OAUTHBEARER) instead of the password.
    QString bearerToken;
};
