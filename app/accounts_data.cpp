// The settings form's accounts over the data module; see accounts_data.h.
#include "app/accounts_data.h"

namespace app {

namespace {

// Reads the CUENTAS table into rows for the settings form and writes single rows back through one
// shared live query, data_.CUENTAS1. open() has to run first: it fills the query and sets open_,
// which at() and append() test before they touch a row. Rows are addressed by position in that
// live result, counted from 0. Reading and changing both run inside guarded(), so a std::exception
// reaches the form as ui::AccountsError.
QString text(vex::TVexQuery& q, const char* field) {
    return QString::fromStdString(q.FieldByName(field)->AsString());
}

void store(vex::TVexQuery& q, const ui::AccountRow& row) {
    q.FieldByName("DENOMINACION")->SetAsString(row.denominacion.toStdString());
    q.FieldByName("POP")->SetAsString(row.pop.toStdString());
    q.FieldByName("PUERTO")->SetAsInteger(row.puerto);
    q.FieldByName("IMAP")->SetAsString(row.imap.toStdString());
    q.FieldByName("SEG")->SetAsString(row.seg.toStdString());
    q.FieldByName("SEG2")->SetAsString(row.seg2.toStdString());
    q.FieldByName("USUARIO")->SetAsString(row.usuario.toStdString());
    q.FieldByName("CLAVE")->SetAsString(row.clave.toStdString());
}

// Runs `work`; a failure becomes an AccountsError and leaves no edit pending.
template <typename F>
auto guarded(vex::TVexQuery& q, F work) {
    try {
        return work();
    } catch (const std::exception& e) {
        try {
            if (q.Active()) q.Cancel();
        } catch (...) {  // the first failure is the one to tell
        }
        throw ui::AccountsError(e.what());
    }
}

}  // namespace

DatabaseAccountsSource::~DatabaseAccountsSource() {
    try {
        close();
    } catch (...) {  // nothing to tell at the end
    }
}

std::vector<ui::AccountRow> DatabaseAccountsSource::open() {
    vex::TVexQuery& q = *data_.CUENTAS1;
    return guarded(q, [&] {
        data_.openLive(q, "SELECT * FROM CUENTAS");
        open_ = true;
        std::vector<ui::AccountRow> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            ui::AccountRow r;
            r.denominacion = text(q, "DENOMINACION");
            r.pop = text(q, "POP");
            // A null port reads as 0, and posting such a row back stores 0 in place of the null.
            r.puerto = q.FieldByName("PUERTO")->IsNull() ? 0 : q.FieldByName("PUERTO")->AsInteger();
            r.imap = text(q, "IMAP");
            r.seg = text(q, "SEG");
            r.seg2 = text(q, "SEG2");
            r.usuario = text(q, "USUARIO");
            r.clave = text(q, "CLAVE");
            rows.push_back(std::move(r));
        }
        return rows;
    });
}

vex::TVexQuery& DatabaseAccountsSource::at(int index) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    if (!open_ || !q.Active()) throw ui::AccountsError("The accounts are not open.");
    q.First();
    // The walk restarts at the first row because an earlier call may have left the cursor
    // anywhere. With two rows, index 2 runs into Eof and throws; a negative index skips the loop
    // and is refused below.
    for (int i = 0; i < index && !q.Eof(); ++i) q.Next();
    if (index < 0 || q.Eof()) throw ui::AccountsError("There is no such account row.");
    return q;
}

void DatabaseAccountsSource::post(int index, const ui::AccountRow& row) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    guarded(q, [&] {
        // at() throws before Edit() when the row is missing, so no field is written to another
        // row.
        at(index).Edit();
        store(q, row);
        q.Post();
    });
}

void DatabaseAccountsSource::append(const ui::AccountRow& row) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    guarded(q, [&] {
        if (!open_ || !q.Active()) throw ui::AccountsError("The accounts are not open.");
        q.Append();
        store(q, row);
        q.Post();
    });
}

void DatabaseAccountsSource::remove(int index) {
    vex::TVexQuery& q = *data_.CUENTAS1;
    guarded(q, [&] { at(index).Delete(); });
}

void DatabaseAccountsSource::close() {
    if (!open_) return;
    // Cleared before the data module closes, so if that throws, a later close(), the destructor's
    // too, returns at once.
    open_ = false;
    data_.close();
}

}  // namespace app
