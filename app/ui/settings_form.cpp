// The settings form's widgets, loading, saving and handlers; see settings_form.h.
#include "app/ui/settings_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <climits>
#include <exception>

#include "app/ui/alerts/alert_manager.h"
#include "app/ui/alerts/skins.h"

namespace ui {

namespace {

// The sender the preview alert shows.
const QString kSampleSender = QStringLiteral("alertas@example.com");

// QSpinBox clamps what is set to its range, so the box can show, and later save, a value different
// from the stored one: 90 in a box of 1 to 60 becomes 60.
QSpinBox* numberEdit(QWidget* parent, int lo, int hi) {
    auto* box = new QSpinBox(parent);
    box->setRange(lo, hi);
    box->setAlignment(Qt::AlignRight);
    box->setMinimumWidth(64);
    return box;
}

// Selects the item whose text is `text` (without regard to case); false when none has it.
bool selectText(QComboBox* box, const QString& text) {
    // MatchFixedString compares the whole text without regard to case. That is what lets a stored
    // "Blue" find the skin list's "BLUE".
    const int i = box->findText(text, Qt::MatchFixedString);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

// The stored index decides; one that names no item falls back to the stored text, else item 0.
void selectStored(QComboBox* box, const QString& text, int index) {
    // With the 14 sounds, a stored index of 20 is out of range, so the text "ring" would select
    // item 1; an unknown text ends at item 0.
    if (index >= 0 && index < box->count()) {
        box->setCurrentIndex(index);
    } else if (!selectText(box, text)) {
        box->setCurrentIndex(0);
    }
}

}  // namespace

// The position in this list is stored as Numero_Sonido and takes precedence over the name on
// loading, so inserting or reordering names changes what an existing settings file selects.
QStringList soundChoices() {
    QStringList names{QStringLiteral("Tada"), QStringLiteral("Ring"), QStringLiteral("Alta"),
                      QStringLiteral("Baja")};
    for (int i = 1; i <= 10; ++i) names << QStringLiteral("Notificador%1").arg(i);
    return names;
}

// Builds the controls without values or captions; FormActivate fills them when the form is first
// shown. A caller may supply its own probe, otherwise probeAccount is used.
TConfigurador::TConfigurador(SettingsFormServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("TConfigurador"));
    if (!services_.probe) services_.probe = [](const AccountRow& r) { return probeAccount(r); };
    build();
    Aviso_ = AlertManager::create(services_.previewArea);
}

// Covers a form destroyed without going through done. The model is a child of the form, so it
// still exists here.
TConfigurador::~TConfigurador() {
    if (!closed_ && accounts != nullptr) accounts->close();
}

// A language without texts falls back to number 0, whose texts must therefore exist.
const SettingsFormTexts& TConfigurador::texts() const {
    const SettingsFormTexts* t = settingsFormTexts(language_);
    return t != nullptr ? *t : *settingsFormTexts(0);
}

// Creates the three pages and connects their signals. Captions stay empty until Cambia_Idioma sets
// them, and that method addresses the tabs by position, so accounts, alerts and general must be
// added in this order.
void TConfigurador::build() {
    tabs = new QTabWidget(this);

    // Accounts.
    auto* accountsPage = new QWidget(tabs);
    Label2 = new QLabel(accountsPage);
    QFont heading = Label2->font();
    heading.setBold(true);
    Label2->setFont(heading);
    accounts = new AccountsModel(this);
    accounts->onError = [this](const QString& text) { tell(FormMessage::Error, text); };
    NextDBGrid1 = new AccountsGrid(accountsPage);
    NextDBGrid1->setModel(accounts);
    NextDBGrid1->setMinimumSize(720, 220);
    QHeaderView* header = NextDBGrid1->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(colDenominacion, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    SpeedButton1 = new QPushButton(accountsPage);
    SpeedButton2 = new QPushButton(accountsPage);
    SpeedButton5 = new QPushButton(accountsPage);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(SpeedButton2);
    buttons->addStretch(1);
    buttons->addWidget(SpeedButton5);
    auto* accountsLayout = new QVBoxLayout(accountsPage);
    accountsLayout->addWidget(Label2);
    accountsLayout->addWidget(NextDBGrid1, 1);
    accountsLayout->addLayout(buttons);
    tabs->addTab(accountsPage, QString());

    // Alerts.
    auto* alertsPage = new QWidget(tabs);
    auto* alertsLayout = new QGridLayout(alertsPage);
    lblTime = new QLabel(alertsPage);
    Minutos = numberEdit(alertsPage, 1, 60);
    lblTimeUnit = new QLabel(alertsPage);
    Label1 = new QLabel(alertsPage);
    // The limit matches the one used in loading, so the preview's conversion to milliseconds
    // cannot overflow an int.
    Segundos = numberEdit(alertsPage, 0, INT_MAX / 1000);
    Label1Unit = new QLabel(alertsPage);
    Label3 = new QLabel(alertsPage);
    Brillo1 = numberEdit(alertsPage, 0, 255);
    Label4 = new QLabel(alertsPage);
    Brillo2 = numberEdit(alertsPage, 0, 255);
    Cerrar_Aviso = new QCheckBox(alertsPage);
    CheckBox1 = new QCheckBox(alertsPage);
    Sonido = new QComboBox(alertsPage);
    Sonido->addItems(soundChoices());
    SpeedButton4 = new QPushButton(QString(QChar(0x25B6)), alertsPage);
    SpeedButton4->setFixedWidth(36);
    SpeedButton4->setAccessibleName(QStringLiteral("play"));
    Label5 = new QLabel(alertsPage);
    estilo = new QComboBox(alertsPage);
    Forma_Avisos = new QGroupBox(alertsPage);
    Forma_Avisos2 = new QGroupBox(alertsPage);
    // Group 0 is the showing animation and group 1 the hiding one; in both, item 1 is the slide.
    // Radio buttons exclude each other among siblings, so each pair needs its own group box as
    // parent.
    for (int g = 0; g < 2; ++g) {
        QGroupBox* box = g == 0 ? Forma_Avisos : Forma_Avisos2;
        auto* l = new QVBoxLayout(box);
        for (int i = 0; i < 2; ++i) {
            radios_[g][i] = new QRadioButton(box);
            l->addWidget(radios_[g][i]);
        }
    }
    // `row` is the next free grid row. The lambda captures it by reference and advances it, so the
    // order of the calls below is the order on the page.
    int row = 0;
    auto numberRow = [&](QLabel* before, QSpinBox* box, QLabel* after) {
        alertsLayout->addWidget(before, row, 0);
        auto* h = new QHBoxLayout;
        h->addWidget(box);
        if (after != nullptr) h->addWidget(after);
        h->addStretch(1);
        alertsLayout->addLayout(h, row, 1);
        ++row;
    };
    numberRow(lblTime, Minutos, lblTimeUnit);
    numberRow(Label1, Segundos, Label1Unit);
    numberRow(Label3, Brillo1, nullptr);
    numberRow(Label4, Brillo2, nullptr);
    alertsLayout->addWidget(Label5, row, 0);
    alertsLayout->addWidget(estilo, row++, 1);
    auto* sound = new QHBoxLayout;
    sound->addWidget(Sonido, 1);
    sound->addWidget(SpeedButton4);
    alertsLayout->addWidget(CheckBox1, row, 0);
    alertsLayout->addLayout(sound, row++, 1);
    alertsLayout->addWidget(Cerrar_Aviso, row++, 0, 1, 2);
    auto* animations = new QHBoxLayout;
    animations->addWidget(Forma_Avisos);
    animations->addWidget(Forma_Avisos2);
    alertsLayout->addLayout(animations, row++, 0, 1, 2);
    // `row` is now one past the last control; giving that empty row the stretch keeps the controls
    // together at the top.
    alertsLayout->setRowStretch(row, 1);
    alertsLayout->setColumnStretch(1, 1);
    tabs->addTab(alertsPage, QString());

    // General: the mail program, the start with the session, the language, the reminders.
    auto* generalPage = new QWidget(tabs);
    auto* generalLayout = new QGridLayout(generalPage);
    CheckBox2 = new QCheckBox(generalPage);
    Programa_Email = new QLineEdit(generalPage);
    SpeedButton3 = new QPushButton(QStringLiteral("..."), generalPage);
    SpeedButton3->setFixedWidth(36);
    SpeedButton3->setAccessibleName(QStringLiteral("browse"));
    CheckBox3 = new QCheckBox(generalPage);
    Label6 = new QLabel(generalPage);
    Idioma = new QComboBox(generalPage);
    // Two empty items, so that Cambia_Idioma has something to name. An item's position is the
    // language number that gets saved.
    Idioma->addItems({QString(), QString()});
    CheckBox4 = new QCheckBox(generalPage);
    Label7 = new QLabel(generalPage);
    NxNumberEdit1 = numberEdit(generalPage, 1, 360);
    Label7Unit = new QLabel(generalPage);
    CheckBox5 = new QCheckBox(generalPage);
    Label8 = new QLabel(generalPage);
    NxNumberEdit2 = numberEdit(generalPage, 1, 360);
    Label8Unit = new QLabel(generalPage);
    LabelContactos = new QLabel(generalPage);
    Carpeta_Contactos = new QLineEdit(generalPage);
    BuscarContactos = new QPushButton(QStringLiteral("..."), generalPage);
    LabelCalendario = new QLabel(generalPage);
    Carpeta_Calendario = new QLineEdit(generalPage);
    BuscarCalendario = new QPushButton(QStringLiteral("..."), generalPage);
    for (QPushButton* b : {BuscarContactos, BuscarCalendario}) {
        b->setFixedWidth(36);
        b->setAccessibleName(QStringLiteral("browse"));
    }
    row = 0;
    generalLayout->addWidget(CheckBox2, row++, 0, 1, 2);
    auto* program = new QHBoxLayout;
    program->addWidget(Programa_Email, 1);
    program->addWidget(SpeedButton3);
    generalLayout->addLayout(program, row++, 0, 1, 2);
    generalLayout->addWidget(CheckBox3, row++, 0, 1, 2);
    auto* language = new QHBoxLayout;
    language->addWidget(Label6);
    language->addWidget(Idioma);
    language->addStretch(1);
    generalLayout->addLayout(language, row++, 0, 1, 2);
    // Each call takes three rows: the check box, the days and the folder. The first reminder gets
    // rows 4 to 6, the second 7 to 9, and the stretch goes to row 10.
    auto reminderRow = [&](QCheckBox* check, QLabel* before, QSpinBox* box, QLabel* after,
                           QLabel* folderLabel, QLineEdit* folder, QPushButton* browse) {
        generalLayout->addWidget(check, row++, 0, 1, 2);
        auto* h = new QHBoxLayout;
        h->addSpacing(24);
        h->addWidget(before);
        h->addWidget(box);
        h->addWidget(after);
        h->addStretch(1);
        generalLayout->addLayout(h, row++, 0, 1, 2);
        auto* f = new QHBoxLayout;
        f->addSpacing(24);
        f->addWidget(folderLabel);
        f->addWidget(folder, 1);
        f->addWidget(browse);
        generalLayout->addLayout(f, row++, 0, 1, 2);
    };
    reminderRow(CheckBox4, Label7, NxNumberEdit1, Label7Unit, LabelContactos, Carpeta_Contactos,
                BuscarContactos);
    reminderRow(CheckBox5, Label8, NxNumberEdit2, Label8Unit, LabelCalendario, Carpeta_Calendario,
                BuscarCalendario);
    generalLayout->setRowStretch(row, 1);
    tabs->addTab(generalPage, QString());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    // The form keeps its size (FormCanResize refuses every resize).
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // toggled also fires when the code changes a box, so these handlers run during loading too.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });
    // activated fires for the user's choice and not for setCurrentIndex. With currentIndexChanged,
    // loading the form could start another save and reload from within itself.
    connect(Idioma, &QComboBox::activated, this, [this] { IdiomaChange(); });
    connect(Sonido, &QComboBox::currentIndexChanged, this, [this] { sonidoChange(); });
    // Clearing and refilling the skin list changes its index as well; the two flags keep that from
    // popping up preview alerts.
    connect(estilo, &QComboBox::currentIndexChanged, this, [this] {
        if (previewAttached_ && !loading_) estiloPropertiesChange();
    });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(BuscarContactos, &QPushButton::clicked, this,
            [this] { chooseFolderFor(Carpeta_Contactos); });
    connect(BuscarCalendario, &QPushButton::clicked, this,
            [this] { chooseFolderFor(Carpeta_Calendario); });
    connect(SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QPushButton::clicked, this, [this] { SpeedButton5Click(); });
}

// FormActivate sets activated_, so hiding and showing the form again does not reload it over
// unsaved changes.
void TConfigurador::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!activated_) FormActivate();
}

QRadioButton* TConfigurador::formaAvisosItem(int group, int item) const {
    return radios_[group][item];
}

// Gives 0 when neither button is checked, so an unset group counts as the first item.
int TConfigurador::formaAvisosIndex() const {
    return radios_[0][1]->isChecked() ? 1 : 0;
}

int TConfigurador::formaAvisos2Index() const {
    return radios_[1][1]->isChecked() ? 1 : 0;
}

// Any value but 0 means the sliding animation, as the tray reads it.
void TConfigurador::setFormaAvisosIndex(int index) {
    // A stored 5 checks item 1, and the next save writes it back as 1.
    radios_[0][index == 0 ? 0 : 1]->setChecked(true);
}

void TConfigurador::setFormaAvisos2Index(int index) {
    radios_[1][index == 0 ? 0 : 1]->setChecked(true);
}

// Fills the form from the file, then opens the accounts. It runs on the first show and again after
// a language change, so it must work on a form that already has content.
void TConfigurador::FormActivate() {
    activated_ = true;
    // Set before the first control changes. Selecting the stored sound fires sonidoChange, which
    // would otherwise save a form whose remaining controls are not filled yet.
    loading_ = true;
    previewAttached_ = false;
    // The skins, upper case as the list shows them.
    estilo->clear();
    for (const QString& name : alertSkinNames()) estilo->addItem(name.toUpper());
    estilo->setCurrentIndex(0);

    // Read through the same decoder as the tray, the form's two values too.
    // A file that cannot be opened leaves nothing read or written; the controls show defaults.
    const SettingsLoad load = loadSettings(services_.settingsPath, SettingsScope::Form);
    {
        const Settings& s = load.values;
        // Also keeps the values that have no control, such as the two update addresses, so that
        // GUARDA_DATOS can write them back unchanged.
        loaded_ = s;
        Minutos->setValue(s.MINUTOS_CHECKMAIL);
        Segundos->setValue(s.SEGUNDOS_AVISO);
        Brillo1->setValue(s.BRILLO1);
        Brillo2->setValue(s.BRILLO2);
        Cerrar_Aviso->setChecked(s.CERRAR_AVISO);
        CheckBox1->setChecked(s.Sonido_Aviso);
        selectStored(Sonido, s.Fichero_Sonido, s.Numero_Sonido);
        setFormaAvisosIndex(s.Aparicion);
        setFormaAvisos2Index(s.Desaparicion);
        selectStored(estilo, s.Skin, s.ID_Skin);
        CheckBox2->setChecked(s.Check_Email);
        Programa_Email->setText(s.Fichero_Email);
        CheckBox3->setChecked(s.Iniciar_Windows);
        // The language box has items 0 and 1. Another number, say 7, becomes 0 in the form and in
        // loaded_, and also in the file when the load could open it.
        if (s.Idioma == 0 || s.Idioma == 1) {
            language_ = s.Idioma;
        } else {
            language_ = 0;
            loaded_.Idioma = 0;
            if (load.opened) {
                const QString e = saveSetting(services_.settingsPath, QStringLiteral("Idioma"), 0);
                if (!e.isEmpty()) tell(FormMessage::Error, e);
            }
        }
        Idioma->setCurrentIndex(language_);
        CheckBox4->setChecked(s.Cumple_Contactos);
        CheckBox5->setChecked(s.Eventos_Calendario);
        NxNumberEdit1->setValue(s.Dias_Cumple);
        NxNumberEdit2->setValue(s.Dias_Calendario);
        Carpeta_Contactos->setText(s.Carpeta_Contactos);
        Carpeta_Calendario->setText(s.Carpeta_Calendario);
    }
    // Called directly because toggled stays silent when a box already had the loaded state; the
    // dependent controls would then keep whatever state they had before.
    CheckBox1Click();
    CheckBox2Click();
    CheckBox4Click();
    CheckBox5Click();
    Cambia_Idioma();
    // From here on, changes count as the user's: a new sound is saved and a new skin is previewed.
    loading_ = false;
    previewAttached_ = true;

    NextDBGrid1->commitPending();
    try {
        // A failure to open is shown as a message and does not end the loading; the settings pages
        // remain usable.
        accounts->open(services_.accounts.get());
    } catch (const std::exception& e) {
        tell(FormMessage::Error, QString::fromUtf8(e.what()));
    }
    // Adding, deleting and testing need a source of accounts, so their buttons are disabled
    // without one.
    const bool haveAccounts = accounts->source() != nullptr;
    SpeedButton1->setEnabled(haveAccounts);
    SpeedButton2->setEnabled(haveAccounts);
    SpeedButton5->setEnabled(haveAccounts);
    NextDBGrid1->resizeColumnsToContents();
}

// Changes captions only, never a setting. It takes its texts from language_, so that must be set
// before the call.
void TConfigurador::Cambia_Idioma() {
    const SettingsFormTexts& t = texts();
    setWindowTitle(t.caption + services_.versionText);
    tabs->setTabText(0, t.accountsTab);
    tabs->setTabText(1, t.alertsTab);
    tabs->setTabText(2, t.generalTab);
    Label2->setText(t.Label2);
    SpeedButton1->setText(t.SpeedButton1);
    SpeedButton2->setText(t.SpeedButton2);
    SpeedButton5->setText(t.SpeedButton5);
    accounts->setHeaders(t.columnHeaders);
    accounts->tooLongText = t.tooLong;
    lblTime->setText(t.lblTimeBefore);
    lblTimeUnit->setText(t.lblTimeAfter);
    Label1->setText(t.Label1Before);
    Label1Unit->setText(t.Label1After);
    Label3->setText(t.Label3);
    Label4->setText(t.Label4);
    Label5->setText(t.Label5);
    Label6->setText(t.Label6);
    Cerrar_Aviso->setText(t.Cerrar_Aviso);
    CheckBox3->setText(t.CheckBox3);
    CheckBox1->setText(t.CheckBox1);
    CheckBox2->setText(t.CheckBox2);
    Forma_Avisos->setTitle(t.Forma_Avisos);
    Forma_Avisos2->setTitle(t.Forma_Avisos2);
    for (int i = 0; i < 2; ++i) {
        radios_[0][i]->setText(t.Forma_AvisosItems[i]);
        radios_[1][i]->setText(t.Forma_Avisos2Items[i]);
    }
    // Lasts to the end of the method and keeps the renaming and the selection below from sending
    // signals of the language box.
    const QSignalBlocker block(Idioma);
    for (int i = 0; i < 2; ++i) Idioma->setItemText(i, t.IdiomaItems[i]);
    Idioma->setCurrentIndex(language_);
    CheckBox4->setText(t.CheckBox4);
    CheckBox5->setText(t.CheckBox5);
    Label7->setText(t.daysBefore);
    Label7Unit->setText(t.daysAfter);
    Label8->setText(t.daysBefore);
    Label8Unit->setText(t.daysAfter);
    LabelContactos->setText(t.contactsFolder);
    LabelCalendario->setText(t.calendarFolder);
}

// Starts from loaded_ and overwrites what the controls cover. A failed write has already been told
// to the user when this returns false, so callers need not report it again. The accounts are not
// part of this; their pending edits go through the grid's commitPending.
bool TConfigurador::GUARDA_DATOS() {
    Settings s = loaded_;
    s.MINUTOS_CHECKMAIL = Minutos->value();
    s.SEGUNDOS_AVISO = Segundos->value();
    s.BRILLO1 = Brillo1->value();
    s.BRILLO2 = Brillo2->value();
    s.CERRAR_AVISO = Cerrar_Aviso->isChecked();
    s.Sonido_Aviso = CheckBox1->isChecked();
    s.Fichero_Sonido = Sonido->currentText();
    s.Numero_Sonido = Sonido->currentIndex();
    s.Aparicion = formaAvisosIndex();
    s.Desaparicion = formaAvisos2Index();
    // This is the upper-case name from the list; skin names are matched without regard to case, so
    // it still finds its skin.
    s.Skin = estilo->currentText();
    s.ID_Skin = estilo->currentIndex();
    s.Check_Email = CheckBox2->isChecked();
    s.Fichero_Email = Programa_Email->text();
    s.Iniciar_Windows = CheckBox3->isChecked();
    s.Idioma = Idioma->currentIndex();
    language_ = s.Idioma;
    s.Cumple_Contactos = CheckBox4->isChecked();
    s.Eventos_Calendario = CheckBox5->isChecked();
    s.Dias_Cumple = NxNumberEdit1->value();
    s.Dias_Calendario = NxNumberEdit2->value();
    s.Carpeta_Contactos = Carpeta_Contactos->text();
    s.Carpeta_Calendario = Carpeta_Calendario->text();
    const QString e = saveSettings(services_.settingsPath, s);
    if (!e.isEmpty()) {
        tell(FormMessage::Error, e);
        return false;
    }
    // Replaced only after a successful write, so loaded_ keeps describing what was last read or
    // stored.
    loaded_ = s;
    return true;
}

// The sound list and the play button follow the box. Disabling them does not clear the choice,
// which is still saved.
void TConfigurador::CheckBox1Click() {
    Sonido->setEnabled(CheckBox1->isChecked());
    SpeedButton4->setEnabled(CheckBox1->isChecked());
}

void TConfigurador::CheckBox2Click() {
    Programa_Email->setEnabled(CheckBox2->isChecked());
    SpeedButton3->setEnabled(CheckBox2->isChecked());
}

// Hides the days and the folder while contact reminders are off. Hidden controls keep their values
// and GUARDA_DATOS still stores them, so switching the reminder on again brings them back.
void TConfigurador::CheckBox4Click() {
    Label7->setVisible(CheckBox4->isChecked());
    Label7Unit->setVisible(CheckBox4->isChecked());
    NxNumberEdit1->setVisible(CheckBox4->isChecked());
    LabelContactos->setVisible(CheckBox4->isChecked());
    Carpeta_Contactos->setVisible(CheckBox4->isChecked());
    BuscarContactos->setVisible(CheckBox4->isChecked());
}

void TConfigurador::CheckBox5Click() {
    Label8->setVisible(CheckBox5->isChecked());
    Label8Unit->setVisible(CheckBox5->isChecked());
    NxNumberEdit2->setVisible(CheckBox5->isChecked());
    LabelCalendario->setVisible(CheckBox5->isChecked());
    Carpeta_Calendario->setVisible(CheckBox5->isChecked());
    BuscarCalendario->setVisible(CheckBox5->isChecked());
}

void TConfigurador::IdiomaChange() {
    // Everything is saved first, so the reload keeps what was changed elsewhere on the form.
    NextDBGrid1->commitPending();
    // A failed save skips the reload, which would read the old file and throw away what is on the
    // form. After a good save, FormActivate finds the new language in the file and applies its
    // texts.
    if (GUARDA_DATOS()) FormActivate();
}

// Stores the whole form at once, not just the sound, including changes on the other pages.
void TConfigurador::sonidoChange() {
    if (!loading_) GUARDA_DATOS();
}

// Shows a sample alert with the values now on the form, saved or not. It begins with the manager's
// present options, so those not set here, such as the hiding animation, stay as they were.
void TConfigurador::estiloPropertiesChange() {
    AlertOptions o = Aviso_->options();
    o.skin = estilo->currentText();
    o.width = 400;
    o.height = 110;
    o.fadeIn = true;
    o.animationMs = 1000;
    o.captionButtons = false;
    // The box holds seconds and the alert wants milliseconds: 30 becomes 30000.
    o.displayTimeMs = Segundos->value() * 1000;
    o.waitingOpacity = Brillo1->value();
    o.hotOpacity = Brillo2->value();
    Aviso_->setOptions(o);
    const SettingsFormTexts& t = texts();
    const QString now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The key keeps its defaults; its number 0 marks a test alert.
    MailAlert alert;
    alert.caption = t.previewCaption;
    // The carriage returns split the text into three lines: date, sender and subject.
    alert.text = t.previewDate + now + QLatin1Char('\r') + t.previewFrom + kSampleSender +
                 QLatin1Char('\r') + t.previewSubject;
    Aviso_->show(alert);
    if (CheckBox1->isChecked()) SpeedButton4Click();
}

// An edit still open in another row is posted before the new row is added. A negative result means
// no row was added, and the selection then stays where it was.
void TConfigurador::SpeedButton1Click() {
    NextDBGrid1->commitPending();
    const int row = accounts->appendRow();
    if (row >= 0) NextDBGrid1->setCurrentIndex(accounts->index(row, colDenominacion));
}

void TConfigurador::SpeedButton2Click() {
    NextDBGrid1->commitPending();
    // Read after the commit, so the index reflects the grid as it stands once the edit has been
    // posted.
    const QModelIndex current = NextDBGrid1->currentIndex();
    if (!current.isValid()) return;
    accounts->removeAccount(current.row());
}

// A chooser given by the services replaces the file dialog. Cancelling gives an empty path, which
// leaves the field as it was.
void TConfigurador::SpeedButton3Click() {
    QString path;
    if (services_.chooseProgram) {
        path = services_.chooseProgram();
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), Programa_Email->text());
    }
    if (!path.isEmpty()) Programa_Email->setText(path);
}

// Serves both folder fields: the field's present text is handed over as the starting folder, and
// an empty answer changes nothing.
void TConfigurador::chooseFolderFor(QLineEdit* edit) {
    const QString path = services_.chooseFolder
                             ? services_.chooseFolder(edit->text())
                             : QFileDialog::getExistingDirectory(this, QString(), edit->text());
    if (!path.isEmpty()) edit->setText(path);
}

// Does nothing without a player. A failing sound is turned into a message, because an exception
// must not leave a handler called by Qt's event loop.
void TConfigurador::SpeedButton4Click() {
    if (!services_.playSound) return;
    try {
        services_.playSound(Sonido->currentText());
    } catch (const std::exception& e) {
        tell(FormMessage::Error, texts().soundFailed.arg(QString::fromUtf8(e.what())));
    }
}

// Tests the selected account. A successful test also saves the settings form, a failed one does
// not.
void TConfigurador::SpeedButton5Click() {
    // Pending grid edits are posted first.
    NextDBGrid1->commitPending();
    const QModelIndex current = NextDBGrid1->currentIndex();
    if (!current.isValid() || current.row() >= accounts->rowCount()) return;
    // A copy, so the name and the probe's input do not depend on the model while the probe and the
    // messages run.
    const AccountRow row = accounts->rows()[static_cast<size_t>(current.row())];
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The call blocks the form until it returns, hence the wait cursor. Override cursors stack up,
    // so the set and the restore around it must stay paired.
    const ProbeResult result = services_.probe(row);
    QApplication::restoreOverrideCursor();
    const QString name = row.denominacion;
    // IMAP accounts report through the error and information messages, the others through plain
    // ones without an icon. The IMAP failure text follows the form's language, while
    // kCannotConnect and kConnected are the same in each language.
    if (!result.imap) {
        if (!result.connected) {
            tell(FormMessage::Plain, QString::fromLatin1(kCannotConnect).arg(name));
            return;
        }
        tell(FormMessage::Plain, QString::fromLatin1(kConnected).arg(name));
        GUARDA_DATOS();
        return;
    }
    if (!result.connected) {
        tell(FormMessage::Error, texts().imapFailed.arg(name));
        return;
    }
    tell(FormMessage::Information, QString::fromLatin1(kConnected).arg(name));
    GUARDA_DATOS();
}

// Shows a message through the services' handler if there is one, else in a modal box. The box does
// not return until the user closes it, so the code after a call waits for that.
void TConfigurador::tell(FormMessage kind, const QString& text) {
    if (services_.message) {
        services_.message(kind, text);
        return;
    }
    const QString title = QStringLiteral("ZELBRIN");
    switch (kind) {
        case FormMessage::Plain: {
            // Built by hand because the static QMessageBox functions used below bring their own
            // icon.
            QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
            box.exec();
            break;
        }
        case FormMessage::Information:
            QMessageBox::information(this, title, text);
            break;
        case FormMessage::Error:
            QMessageBox::critical(this, title, text);
            break;
    }
}

// Accepting, rejecting and the window's close button all arrive here, so the form saves whichever
// way it is closed. closed_ is set before the work, so a second call, for instance while an error
// box is open, goes straight to QDialog. Pending grid edits must be posted while the model is
// still open, which is why the commit comes before the close; the preview alerts go last.
void TConfigurador::done(int result) {
    if (!closed_) {
        closed_ = true;
        NextDBGrid1->commitPending();
        GUARDA_DATOS();
        accounts->close();
        Aviso_->closeAll();
    }
    QDialog::done(result);
}

}  // namespace ui
