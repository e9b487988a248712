// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionPool.h"

#include <QObject>
#include <QString>

#include <functional>

// The step before each delivery that fills in its credentials when one is
// set (an access token fetched for the letter), and the question whether a
// refused credential is worth renewing. Without one, deliveries start as
// they are.
class DeliverySignIn : public QObject
{
    Q_OBJECT
public:
    // Why a delivery could not be prepared; empty when it could. A plain text
    // ends the run like a connection that could not be made, naming the
    // server. One of the sign-in ends it with the text as it is, and the
    // letter counts as never tried.
    struct Error
    {
        Error() = default;
        Error(const QString &text)
            : text(text)
        { }
        static Error signIn(const QString &text)
        {
            Error error(text);
            error.ofSignIn = true;
            return error;
        }
        bool isEmpty() const { return text.isEmpty(); }

        QString text;
        bool ofSignIn = false;
    };
    // Called before each delivery with its request; answers, at once or
    // later, with the request to send (its credentials filled in) or with an
    // error that ends the run.
    using Prepare = std::function<void(const DeliveryRequest &request,
        std::function<void(const DeliveryRequest &ready, const Error &error)>)>;
    // Asked when the server refused the login of a prepared delivery, with
    // the credential it used: true when preparing the letter again is worth
    // one more try (a renewed access token).
    using Renew = std::function<bool(const QString &credential)>;

    explicit DeliverySignIn(QObject *parent = nullptr);

    void setPrepare(Prepare prepare) { m_prepare = std::move(prepare); }
    void setRenew(Renew renew) { m_renew = std::move(renew); }
    bool isSet() const { return bool(m_prepare); }
    // Prepares request for held, a connection reserved for it; the answer
    // comes as one of the signals, unless the connection was released or
    // reset() was called meanwhile.
    void prepare(ConnectionPool::Connection *held, const DeliveryRequest &request);
    bool isWorthRenewing(const QString &credential) const { return m_renew && m_renew(credential); }
    // A run begins: answers still to come are for nobody.
    void reset() { ++m_generation; }

signals:
    void ready(ConnectionPool::Connection *held, const DeliveryRequest &request);
    // Ends as a delivery that could not connect, or was cut off meanwhile.
    void notReady(ConnectionPool::Connection *held, const DeliveryOutcome &outcome);
    // The sign-in gave no credentials (why: message).
    void signInFailed(ConnectionPool::Connection *held, const QString &message);

private:
    Prepare m_prepare;
    Renew m_renew;
    int m_generation = 0;
};
