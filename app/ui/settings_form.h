// The settings form: the mail accounts in a grid that posts each change to the accounts query,
// and every setting of the program, read and written through app/ui/settings.h. It previews the
// alert skin with a test alert, plays the chosen sound and tests the current account's
// connection. What it needs beyond the settings file comes in as SettingsFormServices.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "app/ui/account_probe.h"
#include "app/ui/accounts_model.h"
#include "app/ui/accounts_source.h"
#include "app/ui/settings.h"
#include "app/ui/texts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace ui {

class AlertManager;

// The names the sound list offers, in its order.
QStringList soundChoices();

enum class FormMessage { Plain, Information, Error };

struct SettingsFormServices {
    QString settingsPath;  // the settings file
    QString versionText;   // follows the caption
    // The accounts table; null when there is no database (the grid stays empty).
    std::shared_ptr<AccountsSource> accounts;
    // The account test; probeAccount when not set.
    std::function<ProbeResult(const AccountRow&)> probe;
    // Plays a sound by name; throws std::exception when it cannot.
    std::function<void(const QString& name)> playSound;
    // A message box; a modal box when not set.
    std::function<void(FormMessage, const QString& text)> message;
    // The file dialog for the mail program: the chosen path, empty when none.
    std::function<QString()> chooseProgram;
    // The folder dialog for the import's folders (given the folder shown): empty when none.
    std::function<QString(const QString& current)> chooseFolder;
    // Where the preview alert stacks; empty: the screen.
    QRect previewArea;
};

class TConfigurador : public QDialog {
  public:
    explicit TConfigurador(SettingsFormServices services, QWidget* parent = nullptr);
    ~TConfigurador() override;

    // Loads every setting into its control, sets the texts of the form's language and opens the
    // accounts. Runs when the form is first shown and after a change of language.
    void FormActivate();
    // Writes every setting; false (and a message) when the file cannot be written.
    bool GUARDA_DATOS();
    void Cambia_Idioma();
    int currentLanguage() const { return language_; }

    // Handlers, public so that tests can drive them as a click would.
    void SpeedButton1Click();  // insert
    void SpeedButton2Click();  // delete
    void SpeedButton3Click();  // browse for the mail program
    void SpeedButton4Click();  // play
    void SpeedButton5Click();  // test the account
    // Browse for an import folder.
    void chooseFolderFor(QLineEdit* edit);
    void estiloPropertiesChange();

    // The controls, under the names the settings know them by.
    QTabWidget* tabs = nullptr;
    QSpinBox* Minutos = nullptr;
    QSpinBox* Segundos = nullptr;
    QSpinBox* Brillo1 = nullptr;
    QSpinBox* Brillo2 = nullptr;
    QCheckBox* Cerrar_Aviso = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QComboBox* Sonido = nullptr;
    QComboBox* estilo = nullptr;
    QGroupBox* Forma_Avisos = nullptr;
    QGroupBox* Forma_Avisos2 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLineEdit* Programa_Email = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QComboBox* Idioma = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QSpinBox* NxNumberEdit1 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QSpinBox* NxNumberEdit2 = nullptr;
    // The folders the import reads (Carpeta_Contactos, Carpeta_Calendario), with their labels
    // and browse buttons.
    QLineEdit* Carpeta_Contactos = nullptr;
    QLineEdit* Carpeta_Calendario = nullptr;
    QLabel* LabelContactos = nullptr;
    QLabel* LabelCalendario = nullptr;
    QPushButton* BuscarContactos = nullptr;
    QPushButton* BuscarCalendario = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label1Unit = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label7Unit = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label8Unit = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblTimeUnit = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QPushButton* SpeedButton3 = nullptr;
    QPushButton* SpeedButton4 = nullptr;
    QPushButton* SpeedButton5 = nullptr;
    AccountsGrid* NextDBGrid1 = nullptr;
    AccountsModel* accounts = nullptr;

    // The radio groups' item indexes (the settings Aparicion and Desaparicion).
    int formaAvisosIndex() const;
    int formaAvisos2Index() const;
    void setFormaAvisosIndex(int index);
    void setFormaAvisos2Index(int index);
    QRadioButton* formaAvisosItem(int group, int item) const;

    // The preview alerts' manager.
    const std::shared_ptr<AlertManager>& Aviso() const { return Aviso_; }

  protected:
    void showEvent(QShowEvent* event) override;
    // Closing (FormClose): save, post what the grid holds, close the accounts.
    void done(int result) override;

  private:
    void build();
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void IdiomaChange();
    void sonidoChange();
    void tell(FormMessage kind, const QString& text);
    const SettingsFormTexts& texts() const;

    SettingsFormServices services_;
    Settings loaded_;  // what the file held: values the form does not show are kept
    std::shared_ptr<AlertManager> Aviso_;
    QRadioButton* radios_[2][2] = {};
    int language_ = 0;
    bool activated_ = false;
    bool loading_ = false;
    bool previewAttached_ = false;
    bool closed_ = false;
};

}  // namespace ui
