/*
 * Builds a menu of tickable icon sizes, two exclusive fits and presets, and turns its ticks into
 * export options. The ticks are the only record of the choice: Chosen reads them afresh, and Hint
 * words that result. A size or fit that changes calls changed_ through its toggled signal, and a
 * preset goes through the same signals by setting ticks in Choose. The two event overrides keep
 * the menu open while ticks are changed.
 */
#include "app/icon_options_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <algorithm>

namespace velmora {

namespace {

// True means the action was triggered here and the caller must not pass the event to QMenu, which
// would close the menu. Plain, disabled and submenu items give false and keep QMenu's usual
// handling.
bool TriggerCheckable(QAction* action) {
    if (!action || !action->isCheckable() || !action->isEnabled() || action->menu()) return false;
    action->trigger();
    return true;
}

struct Preset {
    const char* objectName;
    const char* caption;
    std::vector<int32_t> sides;
};

// The preset handlers hold references to these entries, so the array must outlive the menu.
const Preset kPresets[] = {
    {"iconPresetWindows",
     "&Windows application: 16, 24, 32, 48, 64 and 256",
     {16, 24, 32, 48, 64, 256}},
    {"iconPresetFavicon", "&Favicon: 16, 32 and 48", {16, 32, 48}},
    {"iconPresetDefault", "&Default: 32, 64, 128 and 256", {32, 64, 128, 256}},
};

}  // namespace

// No sides give an empty string and one stands alone; 16 and 32 give "16x16 and 32x32", and a
// third brings in the commas: "16x16, 32x32, and 48x48".
QString SizeList(const std::vector<int32_t>& sides) {
    QStringList items;
    for (int32_t side : sides) items << QString("%1x%1").arg(side);
    if (items.size() < 2) return items.join(QString());
    if (items.size() == 2) return items.join(" and ");
    const QString last = items.takeLast();
    return items.join(", ") + ", and " + last;
}

// Both callbacks are called without a check, so neither may be empty.
IconOptionsMenu::IconOptionsMenu(QWidget* parent, std::function<void()> changed,
                                 std::function<void()> showSizes)
    : QMenu(parent), changed_(std::move(changed)) {
    setObjectName("icoOptionsMenu");
    AddSizes();
    AddPresets();
    AddFits();
    addSeparator();
    QAction* show = addAction("S&how the sizes as they will be saved...");
    show->setObjectName("showIconSizesItem");
    connect(show, &QAction::triggered, this, [showSizes = std::move(showSizes)] { showSizes(); });
}

void IconOptionsMenu::AddSizes() {
    addSection("Icon sizes");
    const IconExportOptions defaults;
    for (int32_t side : {16, 24, 32, 48, 64, 128, 256}) {
        QAction* item = addAction(QString("%1 x %1 pixels").arg(side));
        item->setObjectName(QString("iconSize%1").arg(side));
        item->setCheckable(true);
        // Ticked before the connection below, so the defaults do not call changed_ during
        // construction.
        item->setChecked(std::find(defaults.sizes.begin(), defaults.sizes.end(), side) !=
                         defaults.sizes.end());
        sizeItems_.emplace_back(item, side);
        connect(item, &QAction::toggled, this, [this, item](bool checked) {
            // An icon holds at least one image.
            if (!checked && Chosen().sizes.empty()) item->setChecked(true);
            // Unticking the last size calls this twice, first from the nested toggle that ticks it
            // again, then from the outer one.
            changed_();
        });
    }
}

void IconOptionsMenu::AddPresets() {
    QMenu* presets = addMenu("&Presets");
    presets->setObjectName("iconPresetsMenu");
    for (const Preset& preset : kPresets) {
        QAction* item = presets->addAction(preset.caption);
        item->setObjectName(preset.objectName);
        connect(item, &QAction::triggered, this, [this, &preset] { Choose(preset.sides); });
    }
}

void IconOptionsMenu::AddFits() {
    addSection("A source that is not square");
    auto* fits = new QActionGroup(this);
    QAction* stretch = addAction("&Stretch it to the square");
    stretch->setObjectName("iconFitStretch");
    padItem_ = addAction("&Pad it to a square, keeping its shape");
    padItem_->setObjectName("iconFitPad");
    for (QAction* item : {stretch, padItem_}) {
        item->setCheckable(true);
        fits->addAction(item);
    }
    const IconExportOptions defaults;
    stretch->setChecked(defaults.fit == IconFit::Stretch);
    padItem_->setChecked(defaults.fit == IconFit::Pad);
    // The group is exclusive, so a switch either way toggles this item once; connecting the other
    // as well would report it twice.
    connect(padItem_, &QAction::toggled, this, [this] { changed_(); });
}

// The wanted sizes are ticked before the others are cleared, so the list is never empty.
void IconOptionsMenu::Choose(const std::vector<int32_t>& sides) {
    const auto wanted = [&sides](int32_t side) {
        return std::find(sides.begin(), sides.end(), side) != sides.end();
    };
    // Clearing first would fail from 256 alone to 16, 32 and 48: the toggled handler would tick
    // 256 again and it would stay.
    for (const auto& [item, side] : sizeItems_)
        if (wanted(side)) item->setChecked(true);
    for (const auto& [item, side] : sizeItems_)
        if (!wanted(side)) item->setChecked(false);
}

IconExportOptions IconOptionsMenu::Chosen() const {
    IconExportOptions options;
    // Default options already hold sizes, which would otherwise mix with the ticked ones.
    options.sizes.clear();
    for (const auto& [item, side] : sizeItems_)
        if (item->isChecked()) options.sizes.push_back(side);
    options.fit = padItem_ && padItem_->isChecked() ? IconFit::Pad : IconFit::Stretch;
    return options;
}

QString IconOptionsMenu::Hint() const {
    const IconExportOptions options = Chosen();
    const size_t count = options.sizes.size();
    return QString("Exports a Windows-compatible .ico file with %1 %2: %3 pixels. ")
               .arg(count)
               .arg(count == 1 ? "resolution" : "resolutions")
               .arg(SizeList(options.sizes)) +
           (options.fit == IconFit::Pad
                ? "A source that is not square is centred on a transparent square."
                : "A source that is not square is stretched to the square.") +
           " Right-click (or Down) to choose the sizes and the fit.";
}

void IconOptionsMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (TriggerCheckable(activeAction())) return;
    QMenu::mouseReleaseEvent(event);
}

void IconOptionsMenu::keyPressEvent(QKeyEvent* event) {
    // Other keys, such as the arrows and Escape, stay with QMenu.
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                       event->key() == Qt::Key_Enter;
    if (press && TriggerCheckable(activeAction())) return;
    QMenu::keyPressEvent(event);
}

}  // namespace velmora
