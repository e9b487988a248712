// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunComposition.h"

#include "BearerTokenLogin.h"
#include "CertificateTrustStore.h"
#include "DryRunDelivery.h"
#include "EncodedAttachmentCache.h"
#include "MailSettings.h"
#include "MailingRun.h"
#include "RunJournal.h"
#include "SettingsStore.h"
#include "SmtpDelivery.h"
#include "SuppressedAddresses.h"
#include "SuppressionFile.h"
#include "TokenKeeper.h"

RunComposition::RunComposition(const QString &settingsFilePath, MailSettings &settings)
    : m_settingsFilePath(settingsFilePath)
    , m_settings(settings)
    , m_trustStore(
          std::make_unique<CertificateTrustStore>(CertificateTrustStore::pathBeside(settingsFilePath)))
    , m_tokens(std::make_unique<TokenKeeper>(settings))
{
    m_trustStore->load(&m_trustError);
    // A refresh token the provider replaced is stored at once, sealed; one
    // the provider ended is of no more use and goes.
    QObject::connect(m_tokens.get(), &TokenKeeper::refreshTokenChanged, m_tokens.get(),
        [this](const QString &refreshToken) { storeRefreshToken(refreshToken); });
    QObject::connect(
        m_tokens.get(), &TokenKeeper::signInRevoked, m_tokens.get(), [this](const QString &refreshToken) {
            if (m_settings.oauthRefreshToken == refreshToken)
                storeRefreshToken(QString());
        });
}

RunComposition::~RunComposition() = default;

void RunComposition::storeRefreshToken(const QString &refreshToken)
{
    m_settings.oauthRefreshToken = refreshToken;
    // Only this key changes in the file: whatever else the program has not
    // saved yet is its own to save.
    SettingsStore store(m_settingsFilePath);
    SettingsSnapshot snapshot;
    QString error;
    if (store.load(&snapshot, &error)) {
        snapshot.mail.oauthRefreshToken = refreshToken;
        if (store.save(snapshot, &error))
            return;
    }
    if (m_storeError)
        m_storeError(error);
}

QString RunComposition::journalFolder()
{
    QString error;
    const QString folder
        = RunJournal::moveJournals(RunJournal::formerFolder(), RunJournal::defaultFolder(), &error);
    if (!error.isEmpty())
        qWarning("%s", qUtf8Printable(error));
    return folder;
}

std::unique_ptr<Delivery> RunComposition::makeDelivery(Delivery *sharingWith) const
{
    auto delivery = std::make_unique<SmtpDelivery>();
    // Each attached file is encoded once for all the run's connections, and
    // all of them resume the TLS sessions the run's servers hand out.
    if (auto *first = qobject_cast<SmtpDelivery *>(sharingWith))
        delivery->shareWith(*first);
    return delivery;
}

std::unique_ptr<MailingRun> RunComposition::makeRun(const MailSettings &settings, RecipientList &recipients,
    LetterSource &letter, Prompter &prompter, bool journal)
{
    std::unique_ptr<Delivery> first;
    if (m_dryRunFolder.isEmpty())
        first = makeDelivery(nullptr);
    else
        first = std::make_unique<DryRunDelivery>(m_dryRunFolder);
    Delivery *firstDelivery = first.get();
    m_deliveries.push_back(std::move(first));

    auto run = std::make_unique<MailingRun>(settings, recipients, letter, *firstDelivery, prompter);
    run->setTrustStore(m_trustStore.get());
    // «Одновременных соединений»: one more delivery per extra connection.
    // Dry-run files are numbered per delivery, so a dry run has one.
    if (m_dryRunFolder.isEmpty())
        run->setDeliveryFactory([this, firstDelivery] { return makeDelivery(firstDelivery); });
    // A dry run logs in nowhere.
    if (m_dryRunFolder.isEmpty())
        BearerTokenLogin::install(*run, settings, *m_tokens);
    if (journal)
        run->setJournalFolder(journalFolder());
    // No run writes to the addresses a bounce or an unsubscribe put on the
    // list, whichever program starts it.
    auto suppressed = std::make_shared<SuppressedAddresses>(SuppressionFile::defaultPath());
    run->setSuppressed([suppressed](const QString &address) { return suppressed->reasonFor(address); });
    return run;
}

bool RunComposition::flushWrittenLetters(QString *error)
{
    for (const std::unique_ptr<Delivery> &delivery : m_deliveries) {
        if (auto *dryRun = qobject_cast<DryRunDelivery *>(delivery.get()); dryRun && !dryRun->flush(error))
            return false;
    }
    return true;
}

QString RunComposition::attachmentFolder() const
{
    const auto *first
        = m_deliveries.empty() ? nullptr : qobject_cast<SmtpDelivery *>(m_deliveries.back().get());
    return first ? first->attachmentCache()->temporaryFolder() : QString();
}
