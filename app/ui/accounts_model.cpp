// The account grid's model, editors and view; see accounts_model.h.
#include "app/ui/accounts_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <exception>

#include "app/net/account_flags.h"

namespace ui {

namespace {

// Shows the mail accounts in an editable grid whose rows mirror those of an AccountsSource. An
// edit travels from the cell's editor or check box through the delegate to the model, which offers
// the changed row to the source and takes it into its own list only when the source accepts it.
// The source therefore has the last word, and its exceptions end as messages to onError instead of
// passing through Qt's views. Rows are addressed by position on both sides, so the list and the
// source must keep the same order. The source is borrowed, not owned, and has to live until
// close() or another open().
bool isFlag(int column) {
    return column == colImap || column == colSeg || column == colSeg2;
}

// Every column other than the first two falls to the last case, so callers test isFlag() first.
bool flagOn(const AccountRow& r, int column) {
    switch (column) {
        case colImap:
            return net::imapFlagOn(r.imap);
        case colSeg:
            return net::implicitTlsFlagOn(r.seg);
        default:
            return net::sslFlagOn(r.seg2);
    }
}

// Gives a pointer into the row, so one switch serves both reading and writing; it is valid only as
// long as that row. The port is a number and yields null.
QString* textOf(AccountRow& r, int column) {
    switch (column) {
        case colDenominacion:
            return &r.denominacion;
        case colPop:
            return &r.pop;
        case colImap:
            return &r.imap;
        case colSeg:
            return &r.seg;
        case colSeg2:
            return &r.seg2;
        case colUsuario:
            return &r.usuario;
        case colClave:
            return &r.clave;
        default:
            return nullptr;
    }
}

// Bytes the column holds (the database counts UTF-8 bytes); 0 for no text column.
int sizeOf(int column) {
    switch (column) {
        case colDenominacion:
            return kDenominacionSize;
        case colPop:
            return kPopSize;
        case colUsuario:
            return kUsuarioSize;
        case colClave:
            return kClaveSize;
        default:
            return 0;
    }
}

}  // namespace

// Empties the model before asking the source, so if the source throws, the model is left empty and
// without a source rather than with rows of the old one. The exception goes on to the caller.
void AccountsModel::open(AccountsSource* source) {
    beginResetModel();
    source_ = nullptr;
    rows_.clear();
    endResetModel();
    if (source == nullptr) return;
    std::vector<AccountRow> rows = source->open();
    // A second reset, begun only after the rows have been read, so no exception can leave a reset
    // half open.
    beginResetModel();
    source_ = source;
    rows_ = std::move(rows);
    endResetModel();
}

void AccountsModel::close() {
    if (source_ != nullptr) source_->close();
    beginResetModel();
    source_ = nullptr;
    rows_.clear();
    endResetModel();
}

// Returns the position of the new row, or -1 without a source or when the source refuses. The
// source is changed first, since after beginInsertRows() there would be no way to call the
// insertion off.
int AccountsModel::appendRow() {
    if (source_ == nullptr) return -1;
    const AccountRow row = newAccountRow();
    try {
        source_->append(row);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return -1;
    }
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(row);
    endInsertRows();
    return at;
}

// A row out of range is ignored, and a refused removal leaves the grid as it was.
void AccountsModel::removeAccount(int row) {
    if (source_ == nullptr || row < 0 || row >= rowCount()) return;
    try {
        source_->remove(row);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void AccountsModel::setHeaders(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, kAccountColumns - 1);
}

// A table has no children, so a valid parent has no rows; Qt expects this of flat models.
int AccountsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AccountsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kAccountColumns;
}

QVariant AccountsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const AccountRow& r = rows_[static_cast<size_t>(index.row())];
    const int c = index.column();
    if (isFlag(c)) {
        // The stored flag is text, and the same decoding as for the mail check turns it into a
        // tick.
        if (role == Qt::CheckStateRole) return flagOn(r, c) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (c == colPuerto) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) return r.puerto;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    // The cast only lets the shared helper take a const row; nothing is written through the
    // pointer here.
    QString* text = textOf(const_cast<AccountRow&>(r), c);
    if (text == nullptr) return {};
    // One fixed mask stands for any password, so its length does not show, and an empty password
    // shows as an empty cell.
    if (c == colClave) {
        // Only the editor, itself masked, sees the password.
        if (role == Qt::DisplayRole) return text->isEmpty() ? QString() : kMaskedPassword;
        if (role == Qt::EditRole) return *text;
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) return *text;
    return {};
}

// Changes a copy of the row and leaves the storing to postRow(), so a refused value never reaches
// the list. False means that nothing was stored.
bool AccountsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || source_ == nullptr) return false;
    AccountRow changed = rows_[static_cast<size_t>(index.row())];
    const int c = index.column();
    // A flag takes only a check state, never text, so what is stored is always in the form
    // flagText() gives.
    if (isFlag(c)) {
        if (role != Qt::CheckStateRole) return false;
        *textOf(changed, c) = net::flagText(value.toInt() == Qt::Checked);
    } else if (c == colPuerto) {
        if (role != Qt::EditRole) return false;
        bool ok = false;
        const int port = value.toInt(&ok);
        // Something that is no number is refused without a message; the spin box keeps the range
        // from 0 to 65535.
        if (!ok) return false;
        changed.puerto = port;
    } else {
        if (role != Qt::EditRole) return false;
        const QString text = value.toString();
        const int size = sizeOf(c);
        // Counts bytes, not characters: "Peña" has 4 letters but needs 5 bytes, so it would not
        // fit a column of 4.
        if (text.toUtf8().size() > size) {
            fail(tooLongText.arg(size));
            return false;
        }
        *textOf(changed, c) = text;
    }
    return postRow(index.row(), changed);
}

// Stores a whole row. An unchanged one counts as success without a call to the source, so opening
// and closing an editor writes nothing. The list is updated only after post() has returned, which
// keeps both sides equal after a failure.
bool AccountsModel::postRow(int row, const AccountRow& changed) {
    if (changed == rows_[static_cast<size_t>(row)]) return true;
    try {
        source_->post(row, changed);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return false;
    }
    rows_[static_cast<size_t>(row)] = changed;
    emit dataChanged(index(row, 0), index(row, kAccountColumns - 1));
    return true;
}

void AccountsModel::fail(const QString& message) {
    if (onError) onError(message);
}

// Flags can be ticked but not edited, so no text editor opens over a check box. Without a source
// the cells can only be selected.
Qt::ItemFlags AccountsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (source_ == nullptr) return f;
    return f | (isFlag(index.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

QVariant AccountsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Columns beyond the headers given so far have no title, which also covers the time before
    // setHeaders().
    return section < headers_.size() ? headers_[section] : QVariant();
}

// Chooses the editor by column: a spin box for the port, a line limited in length for the texts,
// and Qt's own for the rest, where sizeOf() gives 0.
QWidget* AccountsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QWidget* editor = nullptr;
    if (index.column() == colPuerto) {
        auto* box = new QSpinBox(parent);
        box->setRange(0, 65535);
        box->setFrame(false);
        editor = box;
    } else if (const int size = sizeOf(index.column()); size > 0) {
        auto* line = new QLineEdit(parent);
        // This limit counts characters, so text with accents can pass it and still be too long in
        // bytes; setData() makes the exact check.
        line->setMaxLength(size);
        line->setFrame(false);
        if (index.column() == colClave) line->setEchoMode(QLineEdit::Password);
        editor = line;
    } else {
        editor = QStyledItemDelegate::createEditor(parent, option, index);
    }
    // Remembered because the view offers no public way to reach its open editor, which
    // commitPending() needs.
    editor_ = editor;
    return editor;
}

void AccountsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QSpinBox*>(editor)) {
        box->setValue(index.data(Qt::EditRole).toInt());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(index.data(Qt::EditRole).toString());
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void AccountsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    if (auto* box = qobject_cast<QSpinBox*>(editor)) {
        // Takes in digits typed but not yet accepted by the box, so value() does not return the
        // old number.
        box->interpretText();
        model->setData(index, box->value(), Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

namespace {

// Used for painting and for mouse hits alike, so the place that reacts is the place drawn. A 16 by
// 16 box in a cell of 100 by 24 starts 42 to the right and 4 down.
QRect centredCheck(const QStyleOptionViewItem& option) {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget),
                     style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget));
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect);
}

}  // namespace

// Draws a flag cell in two passes, since Qt's own item drawing would put the check box at the
// side: first the cell without a box, then the box in the middle.
void AccountsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    if (!isFlag(index.column())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    const bool on = cell.checkState == Qt::Checked;
    // Without this the style would draw a second box at its usual place.
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
    QStyleOptionViewItem check(cell);
    check.rect = centredCheck(option);
    // The copied state describes the cell, so the focus is dropped and the tick set from the value
    // read above.
    check.state =
        (check.state & ~QStyle::State_HasFocus) | (on ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, cell.widget);
}

// Handles a flag cell itself because the base class looks for clicks where it would have drawn the
// box. True means the event is used up.
bool AccountsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!isFlag(index.column()) || !(index.flags() & Qt::ItemIsUserCheckable))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !centredCheck(option).contains(mouse->position().toPoint()))
                return false;
            // Press and double-click are taken without a change; only the release toggles. A
            // double click has two releases and so ends at the value it began with.
            if (event->type() != QEvent::MouseButtonRelease) return true;
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
            break;
        }
        default:
            return false;
    }
    // Reads the state from the model, and setData() then answers whether the new one was stored.
    // If the source refuses, the tick stays as it was.
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

AccountsGrid::AccountsGrid(QWidget* parent) : QTableView(parent) {
    // The view does not take ownership of a delegate, so the parent given here is what frees it.
    delegate_ = new AccountsDelegate(this);
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setHighlightSections(false);
}

// Stores what is being typed in a cell that is still open, for a caller that cannot wait until the
// focus leaves it. Does nothing when no cell is being edited.
void AccountsGrid::commitPending() {
    QWidget* editor = delegate_->openEditor();
    if (editor == nullptr || state() != QAbstractItemView::EditingState) return;
    // Must come before closeEditor(), which discards the text. It runs the delegate's
    // setModelData() and so the model's usual checks; the editor closes even if the value is
    // refused.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

}  // namespace ui
