// The settings form's account grid: a table model over AccountsSource whose edits post at once,
// as a data-aware grid does, the flag columns as check boxes decoded by app/net/account_flags.h,
// and the password shown and typed masked.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <vector>

#include "app/ui/accounts_source.h"

namespace ui {

// Columns in the grid's order.
enum AccountColumn : int {
    colDenominacion,
    colPop,
    colPuerto,
    colImap,
    colSeg,
    colSeg2,
    colUsuario,
    colClave,
    kAccountColumns
};

// What the password column shows for a password that is set; its length says nothing.
inline const QString kMaskedPassword = QString(8, QChar(0x25CF));

class AccountsModel : public QAbstractTableModel {
  public:
    explicit AccountsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Reads the rows of `source` (null: no accounts, nothing to edit). Throws what it throws.
    void open(AccountsSource* source);
    void close();
    AccountsSource* source() const { return source_; }
    const std::vector<AccountRow>& rows() const { return rows_; }

    // Appends a new account (the column defaults); its row index.
    int appendRow();
    void removeAccount(int row);

    void setHeaders(const QStringList& headers);
    // A change the source refused, or a text too long for its column, in the user's words.
    std::function<void(const QString&)> onError;
    // The texts of the size message (a %1 for the size); set with the language.
    QString tooLongText;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    bool postRow(int row, const AccountRow& changed);
    void fail(const QString& message);

    AccountsSource* source_ = nullptr;
    std::vector<AccountRow> rows_;
    QStringList headers_;
};

// The editors: a port box, text boxes as long as their columns, the password masked.
class AccountsDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    // The flag columns' check boxes stand in the middle of their cells.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    QWidget* openEditor() const { return editor_; }

  private:
    mutable QPointer<QWidget> editor_;
};

class AccountsGrid : public QTableView {
  public:
    explicit AccountsGrid(QWidget* parent = nullptr);
    // Posts what an open editor holds and closes it, as moving off a grid row does.
    void commitPending();
    AccountsDelegate* accountsDelegate() const { return delegate_; }

  private:
    AccountsDelegate* delegate_;
};

}  // namespace ui
