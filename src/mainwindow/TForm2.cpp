// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's construction, its field rules, Reset and Apply.
#include "TForm2.h"

#include "AddressUtils.h"
#include "LabeledEdit.h"
#include "PasswordVault.h"
#include "SvgPicture.h"
#include "TForm1.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <iterator>

namespace {
// The form's SMTP host, and the different one that Reset puts in.
const QString DefaultSmtpHost = QStringLiteral("smtp.mail.ru");
// Reset writes this host after it has emptied the edits, while a freshly built dialog starts with
// DefaultSmtpHost, so the two cannot be merged without changing one of those cases.
const QString ResetSmtpHost = QStringLiteral("smtp.yandex.ru");
const QString DefaultSmtpPort = QStringLiteral("25");
// Kept as text, like the port, because it goes straight into an edit and responseTimeout() returns
// the edit's text unconverted.
const QString DefaultResponseTimeout = QStringLiteral("6000");

constexpr int ClientWidth = 664;
// The window cannot be resized, so every control has to fit these numbers. The right-hand groups
// end at 336 + 321 = 657 of 664 pixels, and the bottom buttons at 440 + 41 = 481 of 487.
constexpr int ClientHeight = 487;
// The controls' positions assume this font height; the caption blanks leave
// room for the pictures drawn over the group frames at it.
constexpr int FontPixelSize = 11;
} // namespace

// Builds the dialog in a fixed order: font, size, controls, position, then stored values.
// FormCreate comes last because it fills and decorates controls that createControls must already
// have made.
TForm2::TForm2(TForm1 &form1, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_form1(form1)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Настройки"));
    QFont dialogFont = font();
    // The font is set before any control exists, so that the children inherit it and the
    // sizeHint() calls in createControls measure captions at this height.
    dialogFont.setPixelSize(FontPixelSize);
    setFont(dialogFont);
    setFixedSize(ClientWidth, ClientHeight);
    createControls();
    // Subtracting the dialog's own centre turns the screen's centre into a top-left corner. With
    // 1920 x 1040 available at the origin, (959, 519) minus (331, 243) places the dialog at (628,
    // 276).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TForm2::~TForm2()
{
    // Runs while the child controls and m_vault still exist, since both are destroyed only after
    // this body ends. The main window must also still be alive, because saving may need its
    // prompter.
    FormDestroy();
}

// Makes a picture label and records it in m_components. Only the width is passed on as the
// picture's size, so the geometry is expected to be square, as it is in each call here.
QLabel *TForm2::picture(const char *name, QWidget *parent, const QRect &geometry, const QString &pictureName)
{
    auto *image = new QLabel(parent);
    image->setObjectName(QLatin1String(name));
    image->setGeometry(geometry);
    image->setPixmap(SvgPicture::pixmap(pictureName, geometry.width(), devicePixelRatio()));
    // Pictures on a group's frame hide the frame line behind them.
    image->setAutoFillBackground(true);
    m_components.append(image);
    return image;
}

// Makes an edit with its caption and appends it to m_components at once. The moment of the call
// therefore decides the edit's settings key, and calls must not be reordered.
LabeledEdit *TForm2::labeledEdit(
    const char *name, QWidget *parent, const QRect &geometry, const QString &caption)
{
    auto *edit = new LabeledEdit(caption, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    m_components.append(edit);
    return edit;
}

// Makes a push button wired to one of the dialog's own methods and records it in m_components. The
// caller adds the icon later, either in createControls or in FormCreate.
QPushButton *TForm2::bitBtn(const char *name, QWidget *parent, const QRect &geometry, const QString &caption,
    void (TForm2::*handler)())
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setCursor(Qt::PointingHandCursor);
    // No button answers Enter on its own.
    button->setAutoDefault(false);
    button->setDefault(false);
    // The signal carries a checked flag that the handlers do not take; Qt drops the extra
    // argument.
    connect(button, &QPushButton::clicked, this, handler);
    m_components.append(button);
    return button;
}

// Controls are made in creation order; m_components records that order.
void TForm2::createControls()
{
    // Positions count from 0: Image4 is 0, Image5 1, GroupBox1 2, Image1 3, so LabeledEdit1 gets 4
    // and, further down, LabeledEdit5 gets 17. A control inserted ahead of an edit would shift
    // that edit's key; one added after LabeledEdit10 shifts none.
    Image4 = picture("Image4", this, { 8, 192, 32, 32 }, QStringLiteral("html"));
    // This picture and the next stand on the plain dialog, not on a group's frame, so the
    // background fill that picture() turns on is taken back.
    Image4->setAutoFillBackground(false);
    Image5 = picture("Image5", this, { 8, 136, 32, 32 }, QStringLiteral("subject"));
    Image5->setAutoFillBackground(false);

    GroupBox1 = new QGroupBox(QStringLiteral("         Автор письма  "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 321, 129);
    m_components.append(GroupBox1);
    Image1 = picture("Image1", GroupBox1, { 8, 0, 24, 24 }, QStringLiteral("author"));
    LabeledEdit1
        = labeledEdit("LabeledEdit1", GroupBox1, { 8, 48, 305, 21 }, QStringLiteral("Почтовый адрес:"));
    // The handler writes to LabeledEdit3 and LabeledEdit4, which are still null at this point.
    // LabeledEdit1 must not be given a text until both have been made.
    connect(LabeledEdit1, &QLineEdit::textChanged, this, &TForm2::LabeledEdit1Change);
    LabeledEdit2
        = labeledEdit("LabeledEdit2", GroupBox1, { 8, 96, 305, 21 }, QStringLiteral("Имя (не обязательно):"));

    GroupBox2 = new QGroupBox(QStringLiteral("         SMTP cервер  "), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(336, 8, 321, 81);
    m_components.append(GroupBox2);
    Image2 = picture("Image2", GroupBox2, { 8, 0, 24, 24 }, QStringLiteral("server"));
    LabeledEdit3 = labeledEdit("LabeledEdit3", GroupBox2, { 8, 48, 129, 21 }, QStringLiteral("Адрес:"));
    LabeledEdit3->setText(DefaultSmtpHost);
    LabeledEdit7 = labeledEdit("LabeledEdit7", GroupBox2, { 144, 48, 33, 21 }, QStringLiteral("Порт:"));
    LabeledEdit7->setText(DefaultSmtpPort);
    LabeledEdit8 = labeledEdit(
        "LabeledEdit8", GroupBox2, { 184, 48, 129, 21 }, QStringLiteral("Время ожидания ответа:"));
    LabeledEdit8->setText(DefaultResponseTimeout);

    // The blanks that open the caption keep its words clear of Image5, which covers x from 8 to
    // 39.
    LabeledEdit6 = labeledEdit("LabeledEdit6", this, { 8, 167, 321, 21 },
        QStringLiteral("            Тема письма (не обязательно):"));
    CheckBox2 = new QCheckBox(QStringLiteral("Отправить сообщение в формате HTML"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    // 249 is the least width. If the style's fonts make the caption need 260 pixels, the box
    // becomes 260 wide instead of cutting the text.
    CheckBox2->setGeometry(48, 200, qMax(249, CheckBox2->sizeHint().width()), 17);
    m_components.append(CheckBox2);

    GroupBox6 = new QGroupBox(QStringLiteral("    "), this);
    GroupBox6->setObjectName(QStringLiteral("GroupBox6"));
    GroupBox6->setGeometry(336, 96, 321, 129);
    m_components.append(GroupBox6);
    Image3 = picture("Image3", GroupBox6, { 8, 0, 24, 24 }, QStringLiteral("key"));
    CheckBox1 = new QCheckBox(QStringLiteral("Авторизация"), GroupBox6);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // x = 32 starts right after Image3, which covers 8 to 31. The width grows with the caption in
    // the same way as for CheckBox2.
    CheckBox1->setGeometry(32, 0, qMax(89, CheckBox1->sizeHint().width()), 17);
    // It stands on the frame line as the group's title.
    CheckBox1->setAutoFillBackground(true);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
    m_components.append(CheckBox1);
    LabeledEdit4 = labeledEdit("LabeledEdit4", GroupBox6, { 8, 48, 305, 21 }, QStringLiteral("Логин:"));
    LabeledEdit5 = labeledEdit("LabeledEdit5", GroupBox6, { 8, 96, 145, 21 }, QStringLiteral("Пароль:"));
    LabeledEdit10
        = labeledEdit("LabeledEdit10", GroupBox6, { 168, 96, 145, 21 }, QStringLiteral("Повторите пароль:"));
    for (LabeledEdit *secret : { LabeledEdit5, LabeledEdit10 })
        secret->setEchoMode(QLineEdit::Password);
    // The box starts unchecked and toggled fires only on a change, so the handler is called once
    // by hand to disable the login and password edits.
    CheckBox1Click();

    GroupBox4 = new QGroupBox(QStringLiteral("            Получатели письма  "), this);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox4->setGeometry(8, 232, 649, 201);
    m_components.append(GroupBox4);
    Image7 = picture("Image7", GroupBox4, { 8, 0, 32, 32 }, QStringLiteral("recipients"));
    Bevel1 = new QFrame(GroupBox4);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(520, 136, 121, 9);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Raised);
    m_components.append(Bevel1);
    Label1 = new QLabel(QStringLiteral("Всего пунктов: 0"), GroupBox4);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(400, 20, 113, 17);
    m_components.append(Label1);
    CheckListBox1 = new QListWidget(GroupBox4);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setGeometry(8, 40, 505, 105);
    CheckListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_components.append(CheckListBox1);

    BitBtn3 = bitBtn(
        "BitBtn3", GroupBox4, { 520, 40, 121, 41 }, QStringLiteral("Открыть"), &TForm2::BitBtn3Click);
    BitBtn4 = bitBtn(
        "BitBtn4", GroupBox4, { 520, 88, 121, 41 }, QStringLiteral("Сохранить"), &TForm2::BitBtn4Click);
    BitBtn5 = bitBtn(
        "BitBtn5", GroupBox4, { 8, 152, 121, 41 }, QStringLiteral("Добавить"), &TForm2::BitBtn5Click);
    BitBtn6 = bitBtn(
        "BitBtn6", GroupBox4, { 136, 152, 121, 41 }, QStringLiteral("Удалить"), &TForm2::BitBtn6Click);
    BitBtn7 = bitBtn(
        "BitBtn7", GroupBox4, { 520, 152, 121, 41 }, QStringLiteral("Очистить"), &TForm2::BitBtn7Click);
    BitBtn8 = bitBtn(
        "BitBtn8", GroupBox4, { 264, 152, 121, 41 }, QStringLiteral("Отметить все"), &TForm2::BitBtn8Click);
    BitBtn9 = bitBtn(
        "BitBtn9", GroupBox4, { 392, 152, 121, 41 }, QStringLiteral("Снять метки"), &TForm2::BitBtn9Click);
    BitBtn15
        = bitBtn("BitBtn15", this, { 400, 440, 121, 41 }, QStringLiteral("Сбросить"), &TForm2::BitBtn15Click);
    BitBtn1
        = bitBtn("BitBtn1", this, { 528, 440, 121, 41 }, QStringLiteral("Применить"), &TForm2::BitBtn1Click);

    // These five buttons take their pictures by name from SvgPicture; the other four get theirs
    // from the main window's image list in FormCreate.
    const auto ownPicture = [](QPushButton *button, const QString &name, int size) {
        button->setIcon(SvgPicture::icon(name));
        button->setIconSize(QSize(size, size));
    };
    ownPicture(BitBtn7, QStringLiteral("clear"), 24);
    ownPicture(BitBtn8, QStringLiteral("check-all"), 24);
    ownPicture(BitBtn9, QStringLiteral("uncheck-all"), 24);
    ownPicture(BitBtn15, QStringLiteral("reset"), 24);
    ownPicture(BitBtn1, QStringLiteral("apply"), 32);

    // Tab order within each parent follows the designer's tab numbers.
    QWidget *const tabOrder[] = { LabeledEdit1, LabeledEdit2, LabeledEdit3, LabeledEdit7, LabeledEdit8,
        LabeledEdit6, CheckBox2, CheckBox1, LabeledEdit4, LabeledEdit5, LabeledEdit10, CheckListBox1, BitBtn3,
        BitBtn4, BitBtn5, BitBtn6, BitBtn7, BitBtn8, BitBtn9, BitBtn15, BitBtn1 };
    // Each call places one control directly behind its predecessor, so the pairs must run from the
    // front of the array for the whole chain to hold.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TForm2::FormCreate()
{
    // Loading writes into the controls and finds the edits by their position in m_components, so
    // createControls must have finished.
    LoadSettings();
    const ImageList &images = m_form1.imageList();
    const QSize size(ImageList::PictureSize, ImageList::PictureSize);
    const std::pair<QPushButton *, int> pictures[] = {
        { BitBtn5, ImageList::CardAdd },
        { BitBtn6, ImageList::CardRemove },
        { BitBtn3, ImageList::OpenFolder },
        { BitBtn4, ImageList::Floppy },
    };
    for (const auto &[button, index] : pictures) {
        button->setIcon(images.icon(index));
        button->setIconSize(size);
    }
}

void TForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored. Only a show requested by the program runs FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TForm2::FormShow()
{
    UpdateRecipientCount();
}

void TForm2::FormDestroy()
{
    SaveSettings();
}

// Reads the state from the box rather than from the signal, which lets createControls call it
// directly. Disabling an edit keeps its text, so login() and password() still return it while
// authorization is off.
void TForm2::CheckBox1Click()
{
    for (LabeledEdit *edit : { LabeledEdit4, LabeledEdit5, LabeledEdit10 })
        edit->setEnabled(CheckBox1->isChecked());
}

// Runs on every change of the author address, including changes made by code. It overwrites the
// login and the host, so values typed there by hand last only until the address changes again.
void TForm2::LabeledEdit1Change()
{
    LabeledEdit4->setText(LabeledEdit1->text());
    LabeledEdit3->setText(SpecUtils::GuessSmtpHost(LabeledEdit1->text()));
}

// Puts the dialog back to its starting values and also clears the message and the attachments in
// the main window. Nothing is saved here; that happens when the dialog closes.
void TForm2::BitBtn15Click()
{
    for (QWidget *component : std::as_const(m_components)) {
        // The cast picks out the edits and passes over labels, groups, boxes and buttons.
        if (auto *edit = qobject_cast<LabeledEdit *>(component))
            edit->clear();
    }
    // The three server values must follow the loop, which would otherwise empty them. Clearing the
    // author address also sets off LabeledEdit1Change, which writes to the host edit.
    LabeledEdit3->setText(ResetSmtpHost);
    LabeledEdit7->setText(DefaultSmtpPort);
    LabeledEdit8->setText(DefaultResponseTimeout);
    // Clicking the button runs BitBtn7Click, so the recipient list and its count label are cleared
    // together.
    BitBtn7->click();
    m_form1.messageClearAction()->trigger();
    m_form1.filesClearAction()->trigger();
    // If the box was checked, this also disables the login and password edits through
    // CheckBox1Click.
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
}

void TForm2::BitBtn1Click()
{
    // Closing a visible dialog goes through reject() to done(), which saves the settings, so no
    // separate save is needed.
    close();
}

void TForm2::done(int result)
{
    // The return value is not used: the dialog closes even if saving fails, and SaveSettings
    // reports the error itself.
    SaveSettings();
    QDialog::done(result);
}

QString TForm2::authorAddress() const
{
    return LabeledEdit1->text();
}

QString TForm2::authorName() const
{
    return LabeledEdit2->text();
}

QString TForm2::smtpHost() const
{
    return LabeledEdit3->text();
}

// Returned as typed, for example "25"; turning it into a number and checking its range is left to
// the caller.
QString TForm2::smtpPort() const
{
    return LabeledEdit7->text();
}

QString TForm2::responseTimeout() const
{
    return LabeledEdit8->text();
}

QString TForm2::subject() const
{
    return LabeledEdit6->text();
}

bool TForm2::sendAsHtml() const
{
    return CheckBox2->isChecked();
}

// Callers need to ask this before using the login and password, which keep their text when the box
// is off.
bool TForm2::authorization() const
{
    return CheckBox1->isChecked();
}

QString TForm2::login() const
{
    return LabeledEdit4->text();
}

// The edit's echo mode masks only what is drawn; this returns the plain text.
QString TForm2::password() const
{
    return LabeledEdit5->text();
}

QString TForm2::passwordAgain() const
{
    return LabeledEdit10->text();
}
