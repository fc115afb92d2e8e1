/*
 * Lets the user list image files, choose a format and a place, and convert the list in one
 * background run. Start picks the rows and their output names and hands the jobs to Batch, whose
 * events come back as queued calls to OnStarted, OnProgress and OnFinished; the last finish leads
 * to EndRun. sources_, savedAs_ and the rows of fileList_ share one index. jobRows_ and
 * destinations_ are indexed by job instead, and jobRows_ leads from a job to its row. Files may be
 * added during a run, but they wait for the next one.
 */
#include "app/batch_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <utility>

#include "app/command_worker.h"
#include "app/design_scale.h"
#include "app/icon_options_menu.h"
#include "app/native_names.h"
#include "app/size_preview.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "convert/image_file_filter.h"
#include "convert/saved_file_summary.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr int kStateColumn = 1;

// "about 1 min 20 s left"
QString TimeLeft(qint64 milliseconds) {
    // Rounds up to whole seconds: 79001 ms becomes 80 s and reads "about 1 min 20 s left". The
    // lower bound of 1 below keeps zero from reading "0 s".
    const qint64 seconds = (milliseconds + 999) / 1000;
    if (seconds < 60) return QString("about %1 s left").arg(std::max<qint64>(seconds, 1));
    return QString("about %1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
}

// "No files listed", "1 file listed", "2 files listed"
QString FilesListed(size_t count) {
    if (count == 0) return "No files listed";
    return QString("%1 file%2 listed").arg(count).arg(count == 1 ? "" : "s");
}

}  // namespace

std::optional<ExistingOutputs> AskAboutExistingOutputs(QWidget* parent, int count) {
    QMessageBox box(QMessageBox::Question, "Outputs exist",
                    count == 1 ? QString("One of the outputs already exists.")
                               : QString("%1 of the outputs already exist.").arg(count),
                    QMessageBox::Cancel, parent);
    box.setInformativeText(
        "Replace them, skip their sources, or keep both by giving the new "
        "files a numbered name such as \"name (1).ico\"?");
    QPushButton* replace = box.addButton("&Replace all", QMessageBox::DestructiveRole);
    QPushButton* skip = box.addButton("&Skip", QMessageBox::AcceptRole);
    QPushButton* keepBoth = box.addButton("&Keep both", QMessageBox::AcceptRole);
    // Enter takes the answer that overwrites nothing and leaves no source out.
    box.setDefaultButton(keepBoth);
    box.exec();
    // With custom buttons the value returned by exec does not tell which was pressed, so the
    // button pointers are compared. Cancel, Escape and closing the box match none of them and give
    // no answer, which stops the run before it starts.
    if (box.clickedButton() == replace) return ExistingOutputs::Replace;
    if (box.clickedButton() == skip) return ExistingOutputs::Skip;
    if (box.clickedButton() == keepBoth) return ExistingOutputs::KeepBoth;
    return std::nullopt;
}

BatchWindow::BatchWindow(WindowServices services, QWidget* parent,
                         ExistingOutputsQuestion askExisting)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      askExisting_(std::move(askExisting)) {
    setObjectName("batchWindow");
    setWindowTitle("Velmora - Many files");
    setAcceptDrops(true);
    sizesWorker_ = new CommandWorker(this);
    BuildControls();
    const DesignScale px(*this);
    resize(px(720), px(520));
    // Centred on the screen's free area, whole on it.
    const QRect available = screen()->availableGeometry();
    // Needs the size set just above. The extra px(20) puts the window a little higher than the
    // exact centre.
    PlaceInsideScreen(*this, available.center() - QPoint(width() / 2, height() / 2 + px(20)));
    UpdateControls();
}

// Calls that are still queued for this window are dropped by Qt when the window is destroyed, so
// none of them runs on a dead object.
BatchWindow::~BatchWindow() {
    batch_.reset();  // its workers post to this window until they have stopped
}

// Creates every control that UpdateControls reads, so the constructor has to call this first. The
// rows appear in the order in which they are added here.
void BatchWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        "Drop image files or folders here, or add them. Each is converted "
        "to the format below; no source is ever written over.",
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    fileList_ = new QTreeWidget(this);
    fileList_->setObjectName("fileList");
    fileList_->setHeaderLabels({"File", "State"});
    fileList_->setRootIsDecorated(false);
    fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fileList_->header()->setSectionResizeMode(kStateColumn, QHeaderView::Stretch);
    fileList_->setAcceptDrops(false);  // the window takes the drop
    layout->addWidget(fileList_, 1);

    layout->addWidget(BuildFormatRow());
    layout->addWidget(BuildPlaceRow());

    overallBar_ = new QProgressBar(this);
    overallBar_->setObjectName("overallBar");
    overallBar_->setRange(0, 100);
    overallBar_->setValue(0);
    layout->addWidget(overallBar_);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName("countLabel");
    countLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    countLabel_->setWordWrap(true);  // a long summary must not widen the window
    layout->addWidget(countLabel_);
    layout->addWidget(BuildButtonRow());
}

QWidget* BatchWindow::BuildFormatRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Convert to:", row));
    bmpChoice_ = new QRadioButton("&BMP", row);
    bmpChoice_->setObjectName("bmpChoice");
    icoChoice_ = new QRadioButton("&ICO", row);
    icoChoice_->setObjectName("icoChoice");
    webpChoice_ = new QRadioButton("&WebP", row);
    webpChoice_->setObjectName("webpChoice");
    icoChoice_->setChecked(true);
    auto* group = new QButtonGroup(row);
    for (QRadioButton* choice : {bmpChoice_, icoChoice_, webpChoice_}) group->addButton(choice);

    icoOptionsButton_ = new QToolButton(row);
    icoOptionsButton_->setObjectName("icoOptionsButton");
    icoOptionsButton_->setText("Icon si&zes");
    icoOptionsButton_->setPopupMode(QToolButton::InstantPopup);
    // The first callback uses iconOptionsMenu_, which is assigned only once the menu's constructor
    // has returned, so it must not be called from within that constructor. The first tooltip is
    // therefore set separately below.
    iconOptionsMenu_ = new IconOptionsMenu(
        icoOptionsButton_, [this] { icoOptionsButton_->setToolTip(iconOptionsMenu_->Hint()); },
        [this] { Guarded([this] { OnShowIconSizesClick(); }); });
    icoOptionsButton_->setMenu(iconOptionsMenu_);
    icoOptionsButton_->setToolTip(iconOptionsMenu_->Hint());

    layout->addWidget(bmpChoice_);
    layout->addWidget(icoChoice_);
    layout->addWidget(icoOptionsButton_);
    layout->addWidget(webpChoice_);
    layout->addStretch(1);
    // Connected only after the initial choice is made, because UpdateControls also touches
    // controls of the rows that are built later. One switch of format toggles two buttons and so
    // calls it twice, which is harmless as it only recomputes states.
    connect(group, &QButtonGroup::buttonToggled, this, [this] { UpdateControls(); });
    // A services object without this function counts as having the encoder. UpdateControls repeats
    // the test, or it would enable the choice again after a run.
    if (services_.webpEncoderPresent && !services_.webpEncoderPresent()) {
        webpChoice_->setEnabled(false);
        webpChoice_->setToolTip("The WebP encoder is missing. Reinstall Velmora to get it back.");
    }
    return row;
}

QWidget* BatchWindow::BuildPlaceRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("Sa&ve:", row);
    outputPlace_ = new QComboBox(row);
    outputPlace_->setObjectName("outputPlace");
    // The order matters: ChosenFolder takes index 0 as beside the source, and UpdateControls takes
    // index 1 as the one folder.
    outputPlace_->addItems({"Beside each source", "In one folder:"});
    label->setBuddy(outputPlace_);
    outputFolderEdit_ = new QLineEdit(row);
    outputFolderEdit_->setObjectName("outputFolderEdit");
    outputFolderEdit_->setPlaceholderText("the folder for every output");
    chooseFolderButton_ = new QToolButton(row);
    chooseFolderButton_->setObjectName("chooseFolderButton");
    chooseFolderButton_->setText("...");
    chooseFolderButton_->setToolTip("Choose the folder");
    layout->addWidget(label);
    layout->addWidget(outputPlace_);
    layout->addWidget(outputFolderEdit_, 1);
    layout->addWidget(chooseFolderButton_);
    // Connected after the items are added, since adding the first one changes the current index
    // while the folder controls may not be ready for UpdateControls.
    connect(outputPlace_, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    connect(chooseFolderButton_, &QToolButton::clicked, this,
            [this] { Guarded([this] { OnChooseFolderClick(); }); });
    return row;
}

QWidget* BatchWindow::BuildButtonRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto button = [&](const QString& text, const char* name) {
        auto* made = new QPushButton(text, row);
        made->setObjectName(name);
        made->setAutoDefault(false);
        return made;
    };
    addFilesButton_ = button("&Add files...", "addFilesButton");
    addFolderButton_ = button("Add &folder...", "addFolderButton");
    clearButton_ = button("C&lear list", "clearButton");
    openFolderButton_ = button("&Open folder", "openFolderButton");
    cancelButton_ = button("Cancel", "cancelButton");
    convertButton_ = button("&Convert all", "convertButton");
    convertButton_->setDefault(true);
    openFolderButton_->hide();
    layout->addWidget(addFilesButton_);
    layout->addWidget(addFolderButton_);
    layout->addWidget(clearButton_);
    layout->addStretch(1);
    layout->addWidget(openFolderButton_);
    layout->addWidget(cancelButton_);
    layout->addWidget(convertButton_);
    connect(addFilesButton_, &QPushButton::clicked, this, [this] {
        Guarded([this] {
            // The dialog is given the folder of the source added last, or an empty name while the
            // list is empty.
            const QString folder = sources_.empty()
                                       ? QString()
                                       : QFileInfo(NativeShown(sources_.back())).absolutePath();
            // An empty choice is not passed on: AddPaths would rewrite the count line even with
            // nothing to add.
            if (const QStringList chosen = services_.dialogs->AskOpenFileNames(this, folder);
                !chosen.isEmpty())
                AddPaths(chosen);
        });
    });
    connect(addFolderButton_, &QPushButton::clicked, this, [this] {
        Guarded([this] {
            if (const auto chosen = services_.dialogs->AskFolder(this, QString()))
                AddPaths({*chosen});
        });
    });
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        // The sources, their saved marks and the rows go together, since they share one index. The
        // button is disabled during a run, when jobRows_ still points at these rows.
        sources_.clear();
        savedAs_.clear();
        fileList_->clear();
        countLabel_->clear();
        overallBar_->setValue(0);
        openFolderButton_->hide();
        UpdateControls();
    });
    connect(convertButton_, &QPushButton::clicked, this, [this] { Guarded([this] { Start(); }); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(openFolderButton_, &QPushButton::clicked, this,
            [this] { Guarded([this] { OnOpenFolderClick(); }); });
    return row;
}

// Exceptions must not pass through Qt's event delivery, so handlers run in here and the text of a
// std::exception is shown to the user. The handler ends at the throw and what it did before stays
// done, which is why Start makes its checks before it changes anything.
void BatchWindow::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        services_.messages->ShowError(this, QString::fromUtf8(error.what()));
    }
}

// Takes files and folders in one list. A folder gives the image files directly inside it, in name
// order, without subfolders or hidden files. Other files in a folder are passed over silently,
// while a path named directly that is missing or no image is counted as left out.
void BatchWindow::AddPaths(const QStringList& paths) {
    int leftOut = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QFileInfoList entries =
                QDir(path).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
            for (const QFileInfo& entry : entries)
                if (imageFileFilter.HasImageExtension(NativeUtf8(entry.fileName())))
                    AddSource(entry.absoluteFilePath());
        } else if (info.isFile() &&
                   imageFileFilter.HasImageExtension(NativeUtf8(info.fileName()))) {
            AddSource(info.absoluteFilePath());
        } else {
            ++leftOut;
        }
    }
    // The note about names left out wins over the other texts. During a run it stays only until
    // the next job finishes, when the count line is written again.
    if (leftOut > 0)
        countLabel_->setText(QString("Left out %1 name%2 that %3 no image file the program reads")
                                 .arg(leftOut)
                                 .arg(leftOut == 1 ? "" : "s")
                                 .arg(leftOut == 1 ? "is" : "are"));
    else if (IsRunning())
        ShowCount();
    else
        countLabel_->setText(FilesListed(sources_.size()));
    UpdateControls();
}

// Only ever appends, so the row indexes held in jobRows_ stay valid when files are added during a
// run.
void BatchWindow::AddSource(const QString& fileName) {
    const std::string name = NativeUtf8(fileName);
    // Compares absolute names as text; a name already listed is ignored without a message.
    if (std::find(sources_.begin(), sources_.end(), name) != sources_.end()) return;
    sources_.push_back(name);
    // An empty mark equals no target, as a target starts with an extension, so RowsToConvert picks
    // the new row up.
    savedAs_.emplace_back();
    auto* item = new QTreeWidgetItem(
        fileList_,
        {QFileInfo(fileName).fileName(), IsRunning() ? "Waiting for the next run" : "Waiting"});
    item->setToolTip(0, QDir::toNativeSeparators(fileName));
}

QStringList BatchWindow::Sources() const {
    QStringList names;
    for (const std::string& source : sources_) names << QString::fromUtf8(source);
    return names;
}

BatchWindow::Format BatchWindow::ChosenFormat() const {
    if (bmpChoice_->isChecked()) return {".bmp", "BMP"};
    if (webpChoice_->isChecked()) return {".webp", "WebP"};
    return {".ico", "ICO"};
}

// An empty result means beside each source, which is how PlainOutputs reads it. An empty edit
// field must therefore throw: returned as it is, it would send the outputs beside the sources
// although one folder was chosen.
QString BatchWindow::ChosenFolder() const {
    if (outputPlace_->currentIndex() == 0) return {};
    const QString folder = outputFolderEdit_->text().trimmed();
    if (folder.isEmpty()) throw Error("Choose the folder the outputs go to");
    // The folder has to exist already; it is not created here.
    if (!QFileInfo(folder).isDir())
        throw Error("No folder of this name exists: " + NativeUtf8(folder));
    return QDir(folder).absolutePath();
}

// The same conversions as the main window's buttons; a cancel leaves no partial file.
BatchCommand BatchWindow::CommandFor(const Format& format) const {
    if (format.extension == ".bmp")
        return [](const BatchJob& job, size_t, const CancelFlag& cancel, const ProgressSink&) {
            ConvertToBmp(job.source, job.destination, cancel);
        };
    if (format.extension == ".ico")
        return [options = iconOptionsMenu_->Chosen()](
                   const BatchJob& job, size_t, const CancelFlag& cancel, const ProgressSink&) {
            ExportIcoWithOptions(job.source, job.destination, options, cancel);
        };
    return
        [exportWebp = services_.exportWebp](const BatchJob& job, size_t, const CancelFlag& cancel,
                                            const ProgressSink& progress) {
            // The encoder run does nothing for a missing source, which must not read "Saved".
            if (!QFileInfo(QString::fromUtf8(job.source)).isFile())
                throw Error("The source file no longer exists");
            // Only this command passes the progress sink on; the BMP and ICO commands above ignore
            // theirs. The encoder's text output is dropped.
            exportWebp(
                job.source, job.destination, kWebpQuality, kWebpMethod, [](const std::string&) {},
                &cancel, &progress);
        };
}

// Builds a key for what a row would be converted to, such as ".webp|C:/out", or ".webp|" beside
// the source. A row whose mark equals the key is already done. For icons the sizes and the fit are
// part of it, so choosing other sizes makes every row due again.
QString BatchWindow::TargetOf(const Format& format, const std::string& folder) const {
    QString target = QString::fromStdString(format.extension) + '|' + QString::fromUtf8(folder);
    if (format.extension == ".ico") {
        const IconExportOptions options = iconOptionsMenu_->Chosen();
        target += QString("|%1|%2").arg(SizeList(options.sizes)).arg(int(options.fit));
    }
    return target;
}

// Picks the rows not yet done for this target. With three rows saved and two added since, only the
// two run; once all five are done, the next start converts all five again. Failed and cancelled
// rows carry an empty mark and so are retried.
std::vector<size_t> BatchWindow::RowsToConvert(const QString& target) const {
    std::vector<size_t> rows;
    for (size_t row = 0; row < sources_.size(); ++row)
        if (savedAs_[row] != target) rows.push_back(row);
    if (rows.empty()) {
        rows.resize(sources_.size());
        std::iota(rows.begin(), rows.end(), size_t(0));
    }
    return rows;
}

// Over the whole list, so that a row gets the same output whichever rows run.
std::optional<BatchWindow::RunOutputs> BatchWindow::OutputsOfRun(const std::vector<size_t>& rows,
                                                                 const Format& format,
                                                                 const std::string& folder) {
    // Example: with a.png saved as a.ico in an earlier run and a.jpg added since, a.jpg gets "a
    // (1).ico" although only its own row runs.
    const std::vector<std::string> plain = PlainOutputs(sources_, format.extension, folder);
    const std::vector<std::string> intended = IntendedOutputs(sources_, plain);
    RunOutputs run;
    std::vector<std::string> plainOfRun;
    // Both lists are cut down in the order of `rows`, so entry i of each belongs to rows[i].
    for (const size_t row : rows) {
        run.intended.push_back(intended[row]);
        plainOfRun.push_back(plain[row]);
    }
    // When no output exists the question is not asked, and Replace then returns the intended names
    // unchanged.
    ExistingOutputs policy = ExistingOutputs::Replace;
    if (const size_t existing = CountExisting(run.intended); existing > 0) {
        const std::optional<ExistingOutputs> answer = askExisting_(this, int(existing));
        // Leaves Start before it has touched any row or count.
        if (!answer) return std::nullopt;
        policy = *answer;
    }
    // Includes the outputs of rows that are not part of this run, so a numbered name cannot take
    // one that another row will use later.
    std::vector<std::string> reserved = sources_;
    reserved.insert(reserved.end(), intended.begin(), intended.end());
    run.resolved = ResolveOutputs(run.intended, plainOfRun, std::move(reserved), policy);
    return run;
}

// Everything that can be refused comes first: the folder check may throw and the question may be
// cancelled. Only then are the counts, marks and row states of the last run overwritten.
void BatchWindow::Start() {
    if (IsRunning() || sources_.empty()) return;
    const Format format = ChosenFormat();
    const std::string folder = NativeUtf8(ChosenFolder());
    const QString target = TargetOf(format, folder);
    const std::vector<size_t> rows = RowsToConvert(target);
    const std::optional<RunOutputs> outputs = OutputsOfRun(rows, format, folder);
    if (!outputs) return;

    std::vector<BatchJob> jobs;
    jobRows_.clear();
    destinations_.clear();
    finished_ = saved_ = failed_ = cancelled_ = skipped_ = 0;
    cancelRequested_ = false;
    // Rows from this index on were added during the run; AddedDuringRunNote counts them.
    rowsAtStart_ = sources_.size();
    target_ = target;
    // Empty when saving beside the sources; OnFinished then fills in the folder of the first file
    // saved.
    savedFolder_ = QString::fromUtf8(folder);
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t row = rows[i];
        const std::optional<std::string>& destination = outputs->resolved[i];
        if (!destination) {
            ++skipped_;
            // A skipped row counts as done for this target, so the next start does not ask about
            // it again while other rows are still due.
            savedAs_[row] = target;
            SetState(row, "Skipped: " + QFileInfo(NativeShown(outputs->intended[i])).fileName() +
                              " exists");
            continue;
        }
        // Cleared before the conversion and set again only on success, so a row that fails or is
        // cancelled is due at the next start.
        savedAs_[row].clear();
        SetState(row, "Waiting");
        // These three lists grow together, so a job's index fits all of them. With rows 0, 1 and 2
        // and row 1 skipped, jobRows_ is {0, 2} and job 1 stands for row 2.
        jobRows_.push_back(row);
        destinations_.push_back(*destination);
        jobs.push_back({sources_[row], *destination});
    }
    // Each job counts for 100 steps, so three jobs give 0 to 300. The minimum of 1 matters when
    // all rows are skipped: a range of 0 to 0 would turn the bar into a busy indicator.
    overallBar_->setRange(0, std::max<int>(int(jobs.size()) * 100, 1));
    overallBar_->setValue(0);
    openFolderButton_->hide();
    clock_.start();
    // With every row skipped no job would ever report a finish, so the run is closed here.
    if (jobs.empty()) {
        EndRun();
        return;
    }
    // The engine calls from its workers; each event is handed to this window's thread.
    BatchEvents events;
    // A queued call waits for the event loop, so even an event raised while the Batch is being
    // built is handled after Start has returned, with batch_ set.
    events.started = [this](size_t job) {
        QMetaObject::invokeMethod(
            this, [this, job] { OnStarted(job); }, Qt::QueuedConnection);
    };
    events.progress = [this](size_t job, int percent) {
        QMetaObject::invokeMethod(
            this, [this, job, percent] { OnProgress(job, percent); }, Qt::QueuedConnection);
    };
    // The outcome is captured as a copy because the queued call runs after this callback may have
    // returned.
    events.finished = [this](const BatchOutcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome] { OnFinished(outcome); }, Qt::QueuedConnection);
    };
    batch_ = std::make_unique<Batch>(std::move(jobs), CommandFor(format), BatchSettings{},
                                     std::move(events));
    UpdateControls();
    ShowCount();
}

// Only asks the jobs to stop. batch_ is kept, and the run ends in OnFinished once every job has
// reported. The flag also removes the time estimate from the count line.
void BatchWindow::Cancel() {
    if (!batch_) return;
    cancelRequested_ = true;
    batch_->Cancel();
    countLabel_->setText("Cancelling...");
}

// The full text goes into the tooltip as well, since a long failure reason may not fit the column.
// A row that does not exist is ignored.
void BatchWindow::SetState(size_t row, const QString& state) {
    if (QTreeWidgetItem* item = fileList_->topLevelItem(int(row))) {
        item->setText(kStateColumn, state);
        item->setToolTip(kStateColumn, state);
    }
}

// The list follows the files being converted.
void BatchWindow::OnStarted(size_t job) {
    SetState(jobRows_[job], "Converting...");
    fileList_->scrollToItem(fileList_->topLevelItem(int(jobRows_[job])));
}

// Only the row shows the percentage; the overall bar moves when a job finishes.
void BatchWindow::OnProgress(size_t job, int percent) {
    SetState(jobRows_[job], QString("%1 %").arg(percent));
}

// The one place where a job's result is counted. Jobs may finish in any order, so the row and the
// name are looked up by the outcome's index and the end is found by counting.
void BatchWindow::OnFinished(const BatchOutcome& outcome) {
    const size_t row = jobRows_[outcome.index];
    const std::string& destination = destinations_[outcome.index];
    const QString shownName = QFileInfo(NativeShown(destination)).fileName();
    switch (outcome.status) {
        case BatchStatus::Saved: {
            ++saved_;
            // Uses the target stored at the start, not the current state of the controls.
            savedAs_[row] = target_;
            const QFileInfo saved(NativeShown(destination));
            SetState(row, "Saved " + shownName + ", " +
                              QString::fromStdString(FormatFileSize(uint64_t(saved.size()))));
            // Gives the open folder button a place to go when the outputs lie beside their
            // sources. With one common folder the name is already set and stays.
            if (savedFolder_.isEmpty()) savedFolder_ = saved.absolutePath();
            break;
        }
        case BatchStatus::Failed:
            ++failed_;
            // EndRun finds failed rows by the word "Failed" at the start of this text, so a change
            // of wording has to be made in both places.
            SetState(row, "Failed: " + QString::fromUtf8(outcome.message));
            break;
        case BatchStatus::Cancelled:
            ++cancelled_;
            SetState(row, "Cancelled: nothing was saved");
            break;
    }
    ++finished_;
    // Failed and cancelled jobs move the bar too: with two of three jobs finished it stands at 200
    // of 300.
    overallBar_->setValue(int(finished_) * 100);
    // EndRun destroys the batch. That works from here because this is a queued call on the
    // window's thread and not a callback running on one of the batch's own workers.
    if (finished_ == jobRows_.size())
        EndRun();
    else
        ShowCount();
}

void BatchWindow::ShowCount() {
    QStringList parts{QString("%1 of %2 done").arg(finished_).arg(jobRows_.size())};
    // The estimate assumes that the remaining jobs take as long on average as the finished ones: 3
    // of 10 done after 30 s gives 30000 * 7 / 3 = 70000 ms, shown as "about 1 min 10 s left". The
    // test for a finished job also prevents a division by zero.
    if (finished_ > 0 && !cancelRequested_)
        parts.back() += ", " + TimeLeft(clock_.elapsed() * qint64(jobRows_.size() - finished_) /
                                        qint64(finished_));
    if (const QString note = AddedDuringRunNote(); !note.isEmpty()) parts << note;
    countLabel_->setText(parts.join("; "));
}

// Empty when nothing was added.
QString BatchWindow::AddedDuringRunNote() const {
    // The sizes are unsigned, so the smaller of the two is subtracted to keep the difference from
    // wrapping. With 10 rows at the start and 12 now, two were added.
    const size_t added = sources_.size() - std::min(rowsAtStart_, sources_.size());
    if (added == 0) return {};
    return added == 1 ? QString("1 file added waits for the next run")
                      : QString("%1 files added wait for the next run").arg(added);
}

void BatchWindow::EndRun() {
    // Already null when Start comes here directly because every row was skipped.
    batch_.reset();
    // The time right after the count: after "1 failed" it read as the failure's.
    const size_t inRun = jobRows_.size() + skipped_;
    QStringList parts{QString("Saved %1 of %2 file%3 in %4 s")
                          .arg(saved_)
                          .arg(inRun)
                          .arg(inRun == 1 ? "" : "s")
                          .arg(double(clock_.elapsed()) / 1000.0, 0, 'f', 1)};
    if (failed_ > 0) parts << QString("%1 failed").arg(failed_);
    if (skipped_ > 0) parts << QString("%1 skipped").arg(skipped_);
    if (cancelled_ > 0) parts << QString("%1 cancelled").arg(cancelled_);
    if (const QString note = AddedDuringRunNote(); !note.isEmpty()) parts << note;
    countLabel_->setText(parts.join("; "));
    // Needed when all rows were skipped, as no finished job has moved the bar then.
    overallBar_->setValue(overallBar_->maximum());
    // With at least one file saved, savedFolder_ is certain to be filled in.
    openFolderButton_->setVisible(saved_ > 0);
    // The first failure in view: its reason is on its row.
    for (size_t row = 0; row < sources_.size(); ++row)
        if (QTreeWidgetItem* item = fileList_->topLevelItem(int(row));
            item->text(kStateColumn).startsWith("Failed")) {
            fileList_->scrollToItem(item);
            break;
        }
    UpdateControls();
}

// Sets the controls from the current state alone, so it can be called after any change and in any
// order. The buttons that add files are left out on purpose of the rule above: they stay usable
// during a run.
void BatchWindow::UpdateControls() {
    const bool running = IsRunning();
    convertButton_->setEnabled(!running && !sources_.empty());
    cancelButton_->setEnabled(running);
    clearButton_->setEnabled(!running && !sources_.empty());
    for (QRadioButton* choice : {bmpChoice_, icoChoice_}) choice->setEnabled(!running);
    // The encoder is asked for again at each call, so the choice follows its presence while the
    // window is open.
    webpChoice_->setEnabled(!running &&
                            (!services_.webpEncoderPresent || services_.webpEncoderPresent()));
    icoOptionsButton_->setEnabled(!running && icoChoice_->isChecked());
    outputPlace_->setEnabled(!running);
    // The edit field is only disabled, so a folder typed earlier is still there when the user
    // switches back.
    const bool inFolder = outputPlace_->currentIndex() == 1;
    outputFolderEdit_->setEnabled(!running && inFolder);
    chooseFolderButton_->setEnabled(!running && inFolder);
}

void BatchWindow::OnChooseFolderClick() {
    // A dialog closed without a choice leaves the field as it was.
    if (const auto chosen = services_.dialogs->AskFolder(this, outputFolderEdit_->text()))
        outputFolderEdit_->setText(QDir::toNativeSeparators(*chosen));
}

void BatchWindow::OnOpenFolderClick() {
    if (!services_.urls->OpenUrl(QUrl::fromLocalFile(savedFolder_)))
        services_.messages->ShowMessage(this, "No program on this system could open the folder:\n" +
                                                  QDir::toNativeSeparators(savedFolder_));
}

// The sizes of the selected file, or of the first.
void BatchWindow::OnShowIconSizesClick() {
    // Reaches the user as a message, because the menu's callback runs inside Guarded.
    if (sources_.empty()) throw Error("Add a file first: its icon sizes are shown");
    const QModelIndex current = fileList_->currentIndex();
    // The view's row is used directly as an index into sources_, which holds only as long as the
    // list is not sorted. Without a current row the first source is taken.
    const std::string& source = sources_[current.isValid() ? size_t(current.row()) : 0];
    ShowIconSizes(this, *sizesWorker_, source, iconOptionsMenu_->Chosen(), "As they will be saved",
                  false);
}

// Any drag with URLs is accepted here; the names are sorted out in AddPaths after the drop.
void BatchWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedFileNames(*event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    // An event handler is called by Qt as well, so it needs the same guard as the buttons.
    Guarded([&] { AddPaths(paths); });
}

// Closing during a run needs the user's consent, and a refusal keeps the window open and the run
// going. On consent the window closes without waiting for the jobs to stop.
void BatchWindow::closeEvent(QCloseEvent* event) {
    if (IsRunning()) {
        if (!services_.messages->Ask(this,
                                     "Stop the conversions still running? The files "
                                     "saved so far stay.")) {
            event->ignore();
            return;
        }
        // The run may have ended while the question was open; Cancel then finds no batch_ and does
        // nothing.
        Cancel();
    }
    event->accept();
}

}  // namespace velmora
