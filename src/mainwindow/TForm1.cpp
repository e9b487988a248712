// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's construction: actions, menus, toolbar and layout, and
// the start-up handlers.
#include "TForm1.h"

#include "EditorDocument.h"
#include "MailingRun.h"
#include "MailingRunHost.h"
#include "MessageEditor.h"
#include "SmtpDelivery.h"
#include "TForm2.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Starting sizes of the window's areas, in pixels.
constexpr int ClientWidth = 672;
constexpr int ToolBarHeight = 42;
// Counts only towards the starting height; the message group stretches with the window and has its
// own minimum below.
constexpr int MessageHeight = 294;
constexpr int MessageMinimumHeight = 100;
constexpr int AttachmentsHeight = 72;
constexpr int ReportHeight = 97;
constexpr int StatusBarHeight = 19;
constexpr int StatusPanel0Width = 200;
constexpr int StatusPanel1Width = 100;
constexpr int ToolButtonWidth = 39;
constexpr int ToolButtonHeight = 38;
constexpr int ToolSeparatorWidth = 8;
// A lower limit for list rows: createCentralArea() uses the font's height when that is larger.
constexpr int ListItemHeight = 13;

// Adding content to the layout makes the group its parent, so widgets created without one are
// owned from here on. The group itself gets its owner when it joins the central layout.
QGroupBox *groupWith(const QString &caption, QWidget *content)
{
    auto *group = new QGroupBox(caption);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(content);
    return group;
}
} // namespace

TForm1::TForm1(Prompter &prompter, QWidget *parent)
    : QMainWindow(parent)
    , m_prompter(prompter)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tarnwick v1.8"));

    // The filters are written as description and pattern pairs separated by "|", so the save
    // dialog's string holds two choices.
    OpenDialog1.defaultExt = QStringLiteral("txt");
    OpenDialog1.filter = QStringLiteral("Все файлы (*.*)|*.*");
    OpenDialog1.allowMultiple = true;
    SaveDialog1.defaultExt = QStringLiteral("txt");
    SaveDialog1.filter = QStringLiteral("Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*");
    SaveDialog1.promptOverwrite = true;

    // The order matters: the menus and the toolbar take the actions made first, and the mailing
    // run comes last because it connects to the Start and Stop actions.
    createActions();
    createMenus();
    createToolBar();
    createCentralArea();
    createStatusBar();
    createMailingRun();

    // The fixed parts add up to 42 + 294 + 72 + 97 + 19 = 524 pixels; with a menu bar of 22 the
    // window starts 546 high.
    const int startHeight = menuBar()->sizeHint().height() + ToolBarHeight + MessageHeight + AttachmentsHeight
        + ReportHeight + StatusBarHeight;
    resize(ClientWidth, startHeight);
    // expandedTo() takes the larger value in each direction, so the starting size is also the
    // smallest one unless the layout asks for more.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(ClientWidth, startHeight)));
    // Has to follow resize(), since rect() gives the window's current size. On a free area of 1920
    // by 1080 at the origin, a 672 by 546 window moves to 959 - 335 = 624 and 539 - 272 = 267.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // Starts the first page load, so it needs the editor document that createCentralArea() makes.
    FormCreate();
}

// Defined here, where MessageEditor is a complete type, as unique_ptr requires in order to delete
// it.
TForm1::~TForm1() = default;

void TForm1::createActions()
{
    // member is a reference to the pointer, so the call both fills the class member and returns
    // the action for connect(). The window owns the action.
    const auto action = [this](QAction *&member, const char *name, const QString &caption) {
        member = new QAction(caption, this);
        member->setObjectName(QLatin1String(name));
        return member;
    };

    connect(action(N8, "N8", QStringLiteral("Загрузить")), &QAction::triggered, this, &TForm1::N8Click);
    connect(action(N9, "N9", QStringLiteral("Сохранить")), &QAction::triggered, this, &TForm1::N9Click);
    connect(action(N15, "N15", QStringLiteral("Остановить загрузку")), &QAction::triggered, this,
        &TForm1::N15Click);
    connect(action(N17, "N17", QStringLiteral("Обновить")), &QAction::triggered, this, &TForm1::N17Click);
    connect(action(N11, "N11", QStringLiteral("Импорт")), &QAction::triggered, this, &TForm1::N11Click);
    connect(action(N12, "N12", QStringLiteral("Эспорт")), &QAction::triggered, this, &TForm1::N12Click);
    connect(action(N22, "N22", QStringLiteral("Очистить")), &QAction::triggered, this, &TForm1::N22Click);

    connect(action(N19, "N19", QStringLiteral("Добавить")), &QAction::triggered, this, &TForm1::N19Click);
    connect(action(N20, "N20", QStringLiteral("Удалить")), &QAction::triggered, this, &TForm1::N20Click);
    connect(action(N23, "N23", QStringLiteral("Очистить")), &QAction::triggered, this, &TForm1::N23Click);

    connect(action(N25, "N25", QStringLiteral("Настройки")), &QAction::triggered, this, &TForm1::N25Click);
    N25->setToolTip(QStringLiteral("Настройки"));
    // The icon must be on the action itself, because the toolbar button takes its picture from
    // there.
    N25->setIcon(ImageList1.icon(ImageList::Gear));

    // Start and Stop belong to the mailing run, which connects to them.
    action(N28, "N28", QStringLiteral("Пуск"));
    N28->setToolTip(QStringLiteral("Отсылка письма"));
    N28->setIcon(ImageList1.icon(ImageList::EnvelopeSend));
    action(N29, "N29", QStringLiteral("Стоп"));
    N29->setToolTip(QStringLiteral("Остановка рассылки"));
    N29->setIcon(ImageList1.icon(ImageList::Stop));

    connect(action(N6, "N6", QStringLiteral("О программе")), &QAction::triggered, this, &TForm1::N6Click);

    // The main menu shows no pictures; they serve the toolbar.
    for (QAction *item : { N25, N28, N29 })
        item->setIconVisibleInMenu(false);

    connect(action(N1, "N1", QStringLiteral("Сохранить")), &QAction::triggered, this, &TForm1::N1Click);
    connect(action(N3, "N3", QStringLiteral("Очистить")), &QAction::triggered, this, &TForm1::N3Click);
    // The attachment list's popup items perform the Files menu's items.
    connect(action(N13, "N13", QStringLiteral("Добавить")), &QAction::triggered, N19, &QAction::trigger);
    // N20 and N23, like N19, must already exist here, since they are the receivers. Going through
    // trigger() keeps one handler for both ways of giving the command.
    connect(action(N24, "N24", QStringLiteral("Удалить")), &QAction::triggered, N20, &QAction::trigger);
    connect(action(N31, "N31", QStringLiteral("Очистить")), &QAction::triggered, N23, &QAction::trigger);
}

void TForm1::createMenus()
{
    QMenu *message = menuBar()->addMenu(QStringLiteral("Сообщение"));
    // menuAction() is the menu's entry in the menu bar; keeping it lets the whole menu be enabled,
    // disabled or hidden at once.
    N4 = message->menuAction();
    message->addActions({ N8, N9 });
    message->addSeparator();
    message->addAction(N15);
    message->addSeparator();
    message->addAction(N17);
    message->addSeparator();
    message->addActions({ N11, N12 });
    message->addSeparator();
    message->addAction(N22);

    QMenu *files = menuBar()->addMenu(QStringLiteral("Файлы"));
    N5 = files->menuAction();
    files->addActions({ N19, N20 });
    files->addSeparator();
    files->addAction(N23);

    QMenu *service = menuBar()->addMenu(QStringLiteral("Сервис"));
    N7 = service->menuAction();
    service->addAction(N25);

    QMenu *sending = menuBar()->addMenu(QStringLiteral("Отсылка"));
    N27 = sending->menuAction();
    sending->addActions({ N28, N29 });

    QMenu *help = menuBar()->addMenu(QStringLiteral("Справка"));
    N26 = help->menuAction();
    help->addAction(N6);

    // The two popup menus are not in the menu bar. PopupMenu1 belongs to the report list and
    // PopupMenu2 to the attachment list, whose handlers in createCentralArea() open them.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(N1);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(N3);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->addActions({ N13, N24 });
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(N31);
}

void TForm1::createToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->toggleViewAction()->setVisible(false);
    // Together with the hidden toggle action this removes QMainWindow's standard right-click menu,
    // through which the user could hide the toolbar.
    setContextMenuPolicy(Qt::NoContextMenu);
    ToolBar1->setFixedHeight(ToolBarHeight);
    ToolBar1->setIconSize(QSize(ImageList::PictureSize, ImageList::PictureSize));

    // The gaps are plain widgets because a style's own separator would not keep to the fixed 8
    // pixels.
    const auto separator = [this](const char *name) {
        auto *gap = new QWidget(ToolBar1);
        gap->setObjectName(QLatin1String(name));
        gap->setFixedWidth(ToolSeparatorWidth);
        ToolBar1->addWidget(gap);
    };
    const auto button = [this](const char *name, QAction *item) {
        auto *tool = new QToolButton(ToolBar1);
        tool->setObjectName(QLatin1String(name));
        // The default action supplies the icon, the tooltip and the enabled state and is triggered
        // by a click, so disabling N28 or N29 also disables its button.
        tool->setDefaultAction(item);
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tool->setFixedSize(ToolButtonWidth, ToolButtonHeight);
        tool->setCursor(Qt::PointingHandCursor);
        tool->setAutoRaise(true);
        ToolBar1->addWidget(tool);
    };
    separator("ToolButton2");
    button("ToolButton1", N25);
    separator("ToolButton3");
    button("ToolButton4", N28);
    separator("ToolButton6");
    button("ToolButton5", N29);
    separator("ToolButton7");
}

void TForm1::createCentralArea()
{
    WebBrowser1 = new EditorDocument;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // As a member, the message editor is destroyed before the base class deletes the child
    // widgets, so WebBrowser1 outlives it.
    m_messageEditor = std::make_unique<MessageEditor>(*WebBrowser1, *this);

    ListBox1 = new QListWidget;
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area this position is in viewport coordinates, so it is mapped through
    // viewport() rather than the list itself.
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &pos) { PopupMenu2->exec(ListBox1->viewport()->mapToGlobal(pos)); });

    ListBox2 = new QListWidget;
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets Qt measure one row and reuse its size, which keeps a long report quick; it holds only
    // while all rows have the same height.
    ListBox2->setUniformItemSizes(true);
    QPalette reportColours = ListBox2->palette();
    // Every colour group is set, otherwise the report would change colours when the window loses
    // focus or the list is disabled.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        reportColours.setColor(group, QPalette::Base, Qt::black);
        reportColours.setColor(group, QPalette::Text, QColor(0x00, 0xff, 0x00));
    }
    ListBox2->setPalette(reportColours);
    ListBox2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListBox2, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &pos) { PopupMenu1->exec(ListBox2->viewport()->mapToGlobal(pos)); });

    for (QListWidget *list : { ListBox1, ListBox2 }) {
        // A font 11 pixels high gives rows of 13, one 16 pixels high gives rows of 16, so large
        // fonts are not cut.
        const int rowHeight = qMax(ListItemHeight, list->fontMetrics().height());
        list->setStyleSheet(QStringLiteral("QListWidget::item { min-height: %1px; }").arg(rowHeight));
    }

    QGroupBox *GroupBox3 = groupWith(QStringLiteral("Текст сообщения"), WebBrowser1);
    GroupBox3->setMinimumHeight(MessageMinimumHeight);
    QGroupBox *GroupBox7 = groupWith(QStringLiteral("Присоединяемые файлы"), ListBox1);
    GroupBox7->setFixedHeight(AttachmentsHeight);
    QGroupBox *GroupBox5 = groupWith(QStringLiteral("Отчет"), ListBox2);
    GroupBox5->setFixedHeight(ReportHeight);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    // Only this group has a stretch factor and the other two have fixed heights, so all extra
    // window height goes to the message.
    layout->addWidget(GroupBox3, 1);
    layout->addWidget(GroupBox7);
    layout->addWidget(GroupBox5);
    setCentralWidget(central);
}

void TForm1::createStatusBar()
{
    QStatusBar *StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(StatusBarHeight + 3);

    // The progress bar lies over the first panel, hidden until a load or a
    // mailing run shows it.
    statusPanel0 = new QLabel;
    statusPanel0->setFixedWidth(StatusPanel0Width);
    // The layout sits on the label itself, so the bar fills the 200-pixel panel and moves with it.
    auto *panelLayout = new QHBoxLayout(statusPanel0);
    panelLayout->setContentsMargins(1, 1, 0, 1);
    ProgressBar1 = new QProgressBar(statusPanel0);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(50);
    ProgressBar1->setTextVisible(false);
    // An explicitly hidden child stays hidden when its parent is shown, so the bar does not appear
    // together with the window.
    ProgressBar1->setVisible(false);
    panelLayout->addWidget(ProgressBar1);

    statusPanel1 = new QLabel(QStringLiteral(" Готово"));
    statusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    statusPanel1->setMinimumWidth(StatusPanel1Width);

    StatusBar1->addWidget(statusPanel0);
    // The stretch factor gives this panel all the width left of the fixed first one.
    StatusBar1->addWidget(statusPanel1, 1);
}

// The engine loads even the blank page asynchronously and puts every
// document it shows into design mode itself, so the charset line is written
// once the first document is there. Queued: the engine's queries cannot be
// answered from inside its own load callback.
void TForm1::FormCreate()
{
    connect(
        WebBrowser1, &EditorDocument::readyStateChanged, this,
        [this](int state) {
            // Several state changes can be queued for one load, and later loads report here too;
            // the flag lets only the first sufficient state through.
            if (!m_firstDocumentSeen && state >= EditorDocument::Interactive)
                documentReady();
        },
        Qt::QueuedConnection);
    // Navigation starts after the connection is made, so no state change of the first page is
    // missed.
    WebBrowser1->navigate(QStringLiteral("about:blank"));
}

void TForm1::documentReady()
{
    // Set before anything else, so a state change delivered during ReportCharset() cannot start
    // this a second time. It stays set even when there is no document, so the charset line is not
    // tried again.
    m_firstDocumentSeen = true;
    if (WebBrowser1->hasDocument())
        ReportCharset();
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window. Only a show made by the program refreshes the attachment hint.
    if (!event->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    UpdateAttachmentHint();
}

void TForm1::N25Click()
{
    // Does nothing until a settings dialog is set. exec() is modal and returns when the dialog
    // closes.
    if (m_form2)
        m_form2->exec();
}

void TForm1::N6Click()
{
    m_prompter.showMessage(
        QStringLiteral("Tarnwick v1.8 — программа рассылки писем. Авторы: разработчики Tarnwick\n"
                       "Связь: раздел задач (issues) проекта Tarnwick"));
}
