// The settings form's accounts over the database; see accounts_data.h.
#include "app/accounts_data.h"

#include <exception>

namespace app {

namespace {

QString text(vex::TVexQuery& q, const char* field) {
    return QString::fromStdString(q.FieldByName(field)->AsString());
}

// Only the columns the grid shows: the others keep what they hold.
void write(vex::TVexQuery& q, const ui::AccountRow& r) {
    q.FieldByName("DENOMINACION")->SetAsString(r.denominacion.toStdString());
    q.FieldByName("POP")->SetAsString(r.pop.toStdString());
    q.FieldByName("PUERTO")->SetAsInteger(r.puerto);
    q.FieldByName("IMAP")->SetAsString(r.imap.toStdString());
    q.FieldByName("SEG")->SetAsString(r.seg.toStdString());
    q.FieldByName("SEG2")->SetAsString(r.seg2.toStdString());
    q.FieldByName("USUARIO")->SetAsString(r.usuario.toStdString());
    q.FieldByName("CLAVE")->SetAsString(r.clave.toStdString());
}

// Runs a change; a failure cancels the half-made edit and reaches the form as its text.
template <typename F>
void change(vex::TVexQuery& q, F work) {
    try {
        work();
    } catch (const ui::AccountsError&) {
        throw;
    } catch (const std::exception& e) {
        try {
            q.Cancel();
        } catch (const std::exception&) {
        }
        throw ui::AccountsError(e.what());
    }
}

}  // namespace

DatabaseAccountsSource::~DatabaseAccountsSource() {
    try {
        close();
    } catch (const std::exception&) {
    }
}

std::vector<ui::AccountRow> DatabaseAccountsSource::open() {
    vex::TVexQuery& q = *data_.CUENTAS1;
    std::vector<ui::AccountRow> out;
    try {
        data_.open();
        data_.openLive(q, "SELECT * FROM CUENTAS");
        for (q.First(); !q.Eof(); q.Next()) {
            ui::AccountRow r;
            r.denominacion = text(q, "DENOMINACION");
            r.pop = text(q, "POP");
            r.puerto = q.FieldByName("PUERTO")->IsNull() ? 0 : q.FieldByName("PUERTO")->AsInteger();
            r.imap = text(q, "IMAP");
            r.seg = text(q, "SEG");
            r.seg2 = text(q, "SEG2");
            r.usuario = text(q, "USUARIO");
            r.clave = text(q, "CLAVE");
            out.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        throw ui::AccountsError(e.what());
    }
    open_ = true;
    return out;
}

void DatabaseAccountsSource::moveTo(int index) {
    if (!open_) throw ui::AccountsError("the accounts are not open");
    vex::TVexQuery& q = *data_.CUENTAS1;
    q.First();
    for (int i = 0; i < index && !q.Eof(); ++i) q.Next();
    if (index < 0 || q.Eof()) throw ui::AccountsError("there is no account at that row");
}

void DatabaseAccountsSource::post(int index, const ui::AccountRow& row) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    change(q, [&] {
        moveTo(index);
        q.Edit();
        write(q, row);
        q.Post();
    });
}

void DatabaseAccountsSource::append(const ui::AccountRow& row) {
    if (!open_) throw ui::AccountsError("the accounts are not open");
    vex::TVexQuery& q = *data_.CUENTAS1;
    change(q, [&] {
        q.Append();
        write(q, row);
        q.Post();
    });
}

void DatabaseAccountsSource::remove(int index) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    change(q, [&] {
        moveTo(index);
        q.Delete();
    });
}

void DatabaseAccountsSource::close() {
    if (!open_) return;
    open_ = false;
    data_.CUENTAS1->Close();
    data_.close();
}

}  // namespace app
