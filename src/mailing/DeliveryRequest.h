// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
    // Files to attach; names whose file does not exist are passed over.
    QStringList attachments;
    // Where a recipient unsubscribes: an address (user@host or mailto:...)
    // or an https URL; empty for no List-Unsubscribe header.
    QString unsubscribe;

    QString host;
    int port = 25;
    // Bound on the connection attempt and on every wait for the server, in
    // milliseconds; 0 or less gives a fixed bound of five minutes.
    int replyWaitMs = 0;
    bool useAuthentication = false;
    QString login;
    QString password;
};
