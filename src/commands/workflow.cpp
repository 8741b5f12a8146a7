/*
 * Builds a client's output PDFs in a new folder, and keeps the staged files of a dossier from one
 * command to the next. Core holds the shared state: the busy flag is held by a run, a staging or a
 * reset, `cancel` is cleared when a run or staging starts, and `staged` owns the temporary
 * folders. Each staging folder carries a list tying its files to their sources; later runs and
 * stagings read it before they mark masked sources. Start-up recovery removes the folders of
 * processes that are gone.
 */
#include "commands/workflow.hpp"

#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "workflow/pipeline.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

// ---- wire forms -------------------------------------------------------------------------

void to_json(Json& out, const WorkflowProgress& p) {
    out = Json::object();
    out["index"] = p.index;
    out["total"] = p.total;
    out["stage"] = p.stage;
}

// An empty optional becomes an explicit null, so the key stays present in the reply.
template <class T>
static Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

void to_json(Json& out, const WorkflowItem& item) {
    out = Json::object();
    out["final_size"] = or_null(item.final_size);
    out["target_met"] = or_null(item.target_met);
    out["inputs"] = item.inputs;
    out["path"] = or_null(item.path);
    if (!item.error) {
        out["error"] = nullptr;
        return;
    }
    // The code alone stays under "error"; what else the failure names goes beside it.
    out["error"] = std::string(errors::name(item.error->code));
    Json detail;
    errors::to_json(detail, *item.error);
    // The code is already under "error". When the failure holds nothing else, the object is now
    // empty and "detail" is left out.
    detail.erase("code");
    if (!detail.empty()) out["detail"] = std::move(detail);
}

void to_json(Json& out, const WorkflowReport& report) {
    out = Json::object();
    out["items"] = report.items;
    out["cancelled"] = report.cancelled;
}

// The first batch that cannot be read ends the whole reading with its error; an empty array gives
// an empty list.
json::Read<std::vector<std::vector<dossier::DocumentPlan>>> read_batches(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::vector<dossier::DocumentPlan>> out;
    out.reserve(v.size());
    for (const auto& batch : v) {
        auto plans = dossier::read_document_plans(batch);
        if (!plans) return std::unexpected(plans.error());
        out.push_back(std::move(*plans));
    }
    return out;
}

// ---- what staged files were cut from ----------------------------------------------------

// In each staging folder, one line per staged file: its device and inode, then those of every
// source it was cut from.
static constexpr std::string_view LINEAGE = "lineage";

// Collects the lists of all staging folders into one map from staged file to sources. The lock on
// `staged` is held throughout, so no folder is released while its list is being read.
static Result<dossier::Lineage> staged_lineage(Core& core) {
    auto list = core.staged.lock();
    if (!list) return fail(Code::PROCESS);
    dossier::Lineage out;
    for (const auto& folder : **list) {
        std::ifstream in(folder.path() / LINEAGE);
        for (std::string line; std::getline(in, line);) {
            // The line "5 10 5 7 5 8" says that file 10 on device 5 was cut from files 7 and 8 on
            // the same device. A device number without an inode at the end of a line is ignored.
            std::istringstream numbers(line);
            dossier::FileId staged, source;
            // A line that does not begin with two numbers is skipped.
            if (!(numbers >> staged.device >> staged.inode)) continue;
            auto& sources = out[staged];
            while (numbers >> source.device >> source.inode) sources.insert(source);
        }
    }
    return out;
}

// Pairs staged[b] with batches[b] by position, so the staged files must be in the order of their
// batches.
static Status record_lineage(const fs::path& folder,
                             const std::vector<std::vector<dossier::DocumentPlan>>& batches,
                             const std::vector<pdf::PdfInfo>& staged,
                             const dossier::Lineage& known) {
    std::string text;
    for (std::size_t b = 0; b < staged.size() && b < batches.size(); ++b) {
        // Files are known by device and inode rather than by path, so another spelling of a path
        // still leads to the same file.
        auto id = dossier::file_id(staged[b].path);
        if (!id) return fail(Code::IO);
        text += std::to_string(id->device) + ' ' + std::to_string(id->inode);
        // A set, so a source used by several plans of the batch is listed once.
        std::set<dossier::FileId> sources;
        for (const auto& plan : batches[b]) sources.merge(dossier::origins(plan, known));
        for (const auto& source : sources)
            text += ' ' + std::to_string(source.device) + ' ' + std::to_string(source.inode);
        text += '\n';
    }
    const fs::path destination = folder / LINEAGE;
    // Written to a temporary file and committed only when the text is complete.
    auto file = filesystem::temporary(destination);
    if (!file) return fail(file.error());
    QVN_TRY(file->write(text));
    return filesystem::commit(std::move(*file), destination, filesystem::Overwrite::refuse);
}

static void mark_masked_sources(std::vector<dossier::DocumentPlan>& plans,
                                const dossier::Lineage& lineage) {
    // The dossier function takes pointers and marks the plans in place. They stay valid because
    // `plans` is not resized meanwhile.
    std::vector<dossier::DocumentPlan*> all;
    all.reserve(plans.size());
    for (auto& plan : plans) all.push_back(&plan);
    dossier::mark_masked_sources(all, lineage);
}

// ---- run --------------------------------------------------------------------------------

static std::string formatted(std::time_t when, const char* pattern) {
    // Uses local time, so the date is the user's own day. A failed conversion gives an empty text,
    // and so does a result that does not fit in 64 bytes, for which strftime returns 0.
    std::tm tm{};
    if (!::localtime_r(&when, &tm)) return {};
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
    return std::string(text, n);
}

// Within the target when at most `target_mb` megabytes, rounded to the nearest byte.
static std::optional<bool> target_met(double target_mb, std::uint64_t size) {
    // Written as a negation so that NaN, too, counts as no target, like zero and negative values.
    if (!(target_mb > 0)) return std::nullopt;
    // For 2.5 MB the limit is 2,500,000 bytes: a file of exactly that size meets it, one byte more
    // does not.
    double target = std::floor(target_mb * 1'000'000.0 + 0.5);
    return static_cast<double>(size) <= target;
}

// Builds one output per group of inputs and gathers the outcomes in a report. Errors in the
// preparation end the run, while a failed build only fills its item.
Result<std::optional<WorkflowReport>> run_workflow(Core& core, const WorkflowRequest& request) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // What a page that takes the run over needs to show it as the one that started it did.
    core.begin_operation("run_workflow", Json{{"clientName", request.client_name},
                                              {"protect", request.recipe.protect},
                                              {"test", request.kind == RunKind::test}}
                                             .dump(-1, ' ', false, Json::error_handler_t::replace));
    // Cleared once the busy flag is held, so a stop meant for an earlier command does not end this
    // run, while one that arrives later counts.
    core.cancel.store(false, std::memory_order_release);
    // Cleared on every way out, once every working folder and partial file has gone with the
    // run's own objects.
    core.writing_folder.store(true, std::memory_order_release);
    // Locals are destroyed in reverse order, so this guard, declared before the folder and its
    // release, acts after them. `busy` was taken earlier and outlasts it.
    struct Writing {
        std::atomic<bool>& flag;
        ~Writing() { flag.store(false, std::memory_order_release); }
    } writing{core.writing_folder};
    const auto& recipe = request.recipe;
    const bool test = request.kind == RunKind::test;
    QVN_TRY(recipe.validate(request.password.view()));
    // Tested before the dialog, so a request that cannot run does not ask for a folder.
    if (request.paths.empty() || request.paths.size() > workflow::MAX_INPUTS)
        return fail(Code::PAGE_RANGE);

    auto chosen = core.platform().dialogs().choose_folder(locale::dialogs().folder_title);
    if (!chosen) return std::optional<WorkflowReport>();
    const std::string date = formatted(core.platform().clock().wall_now(), "%Y-%m-%d");
    auto client_folder = workflow::create_client_folder(*chosen, request.client_name, date, test);
    if (!client_folder) return fail(client_folder.error());
    // On every way out: the folder goes when the run left nothing in it (rmdir removes no
    // other), and leaves the journal, which would have it removed after a crash.
    struct Release {
        const fs::path& folder;
        // rmdir fails whenever outputs were written, which is the normal case, so its result is
        // not looked at.
        ~Release() {
            ::rmdir(folder.c_str());
            filesystem::release_output_folder(folder);
        }
    } release{*client_folder};

    auto lineage = staged_lineage(core);
    if (!lineage) return fail(lineage.error());

    std::vector<fs::path> inputs(request.paths.begin(), request.paths.end());
    auto groups = workflow::output_groups(inputs, recipe, test);
    // Comes after the dialog and the creation of the folder, so a cancelled dialog leaves without
    // clearing.
    QVN_TRY(core.clear());

    auto& platform = core.platform();
    // Names carry a number only when inputs stay separate in a real run; a merged or test run uses
    // the plain form.
    const bool numbered = !recipe.merge && !test;
    WorkflowReport report;
    std::optional<fs::path> first_written;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A stop seen here adds no item for the group that was about to start; the finished ones
        // stay in the report.
        if (core.cancel.load(std::memory_order_acquire)) break;
        const auto& group = groups[i];
        const std::uint64_t n = i + 1;
        auto name = workflow::client_pdf_name(request.client_name, numbered, n, test);
        if (!name) return fail(name.error());
        const fs::path output = *client_folder / *name;

        // Each group starts from the request's own recipe, because the merge switch and the masked
        // marks are changed per group.
        workflow::Recipe copy = recipe.clone();
        // Several inputs that share one output have to be merged, even if the recipe does not ask
        // for it.
        if (group.size() > 1) copy.merge = true;
        mark_masked_sources(copy.dossier.documents, *lineage);

        const std::uint64_t total = groups.size();
        // Each stage goes two ways: into Core, and out as an event to whoever listens now. With
        // three groups the first reports index 1 of 3.
        auto progress = [&core, &platform, n, total](std::string_view stage) {
            core.report_progress({n, total, std::string(stage)});
            Json payload = WorkflowProgress{n, total, std::string(stage)};
            platform.emit(std::string(WORKFLOW_PROGRESS), payload.dump());
        };
        WorkflowItem item;
        // Filled in before the build, so a failed item still names its inputs.
        for (const auto& input : group) item.inputs.push_back(input.string());
        auto built = workflow::process_inner(core.engine, group, copy, request.password.view(),
                                             output, core.cancel, progress);
        if (!built) {
            item.error = built.error();
            report.items.push_back(std::move(item));
            // A build stopped midway keeps its item, with CANCELLED as its error, and ends the
            // loop. After any other failure the next group is tried.
            if (built.error().code == Code::CANCELLED) break;
            continue;
        }
        QVN_TRY(core.record_result(output));
        std::error_code ec;
        auto size = fs::file_size(output, ec);
        if (ec) return fail(errors::io_error(ec));
        auto path = filesystem::safe_path(output);
        if (!path) return fail(Code::PATH);
        item.final_size = static_cast<std::uint64_t>(size);
        item.target_met = target_met(recipe.dossier.target_mb, item.final_size.value());
        item.path = std::move(*path);
        // The first output that succeeded, not necessarily that of the first group: if output 1
        // fails and output 2 is built, it is output 2.
        if (!first_written) first_written = output;
        report.items.push_back(std::move(item));
    }

    // When no output was written there is nothing to protect, and the password is not handed on.
    if (recipe.protect && first_written)
        QVN_TRY(core.hand_off(request.password, *first_written, *client_folder));
    // Read again at the end, so a stop that came during the last output is reported even if that
    // output was completed.
    report.cancelled = core.cancel.load(std::memory_order_acquire);
    return std::optional<WorkflowReport>(std::move(report));
}

// ---- staging ----------------------------------------------------------------------------

static std::string staging_prefix() {
    // The process id in the name is what staging_owner() later reads back to tell whether the
    // folder is still in use.
    return std::string(STAGING_PREFIX) + std::to_string(::getpid()) + "-";
}

// Cuts the batches into files in a new private folder, which Core keeps for later commands. Until
// the last step the folder belongs to this call, so an error on the way removes it.
Result<std::vector<pdf::PdfInfo>> stage_dossier_documents(
    Core& core, std::vector<std::vector<dossier::DocumentPlan>> batches,
    const workflow::Recipe& recipe) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    core.cancel.store(false, std::memory_order_release);
    auto lineage = staged_lineage(core);
    if (!lineage) return fail(lineage.error());
    {
        // The plans of all batches are marked in one call, so a source masked in one batch is
        // known as masked in the others too.
        std::vector<dossier::DocumentPlan*> all;
        for (auto& batch : batches)
            for (auto& plan : batch) all.push_back(&plan);
        dossier::mark_masked_sources(all, *lineage);
    }

    // Owner-only (mkdtemp): the copies are of confidential documents.
    auto folder = filesystem::system_temporary_folder(staging_prefix());
    if (!folder) return fail(folder.error());
    auto staged =
        workflow::stage_documents(core.engine, batches, recipe, folder->path(), core.cancel);
    if (!staged) return fail(staged.error());  // the folder goes with its content
    // Recorded before the folder joins the shared list, so staged_lineage() does not meet a folder
    // from here without its list.
    QVN_TRY(record_lineage(folder->path(), batches, *staged, *lineage));
    auto list = core.staged.lock();
    if (!list) return fail(Code::PROCESS);
    (*list)->push_back(std::move(*folder));
    return std::move(*staged);
}

Status reset_dossier(Core& core) {
    // Holding the busy flag keeps the staged files from being removed while a run or staging uses
    // them.
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    QVN_TRY(core.clear());
    {
        // This lock ends with the block, so it is not held while the one on `last_result` is
        // taken.
        auto list = core.staged.lock();
        if (!list) return fail(Code::PROCESS);
        (*list)->clear();  // each folder is removed with its content as it is released
    }
    auto last = core.last_result.lock();
    if (!last) return fail(Code::PROCESS);
    (*last)->reset();
    return {};
}

void cancel_workflow(Core& core) {
    core.cancel.store(true, std::memory_order_release);
    // With nothing at work the request is dropped: a flag left set would stop the engine's
    // next run, a preview's included. A command that starts meanwhile clears it itself.
    if (!core.working()) core.cancel.store(false, std::memory_order_release);
}

// Follows the flag that run_workflow() raises. A staging leaves it alone, although it takes the
// busy flag.
bool workflow_running(const Core& core) {
    return core.writing_folder.load(std::memory_order_acquire);
}

void release_staging(Core& core) {
    // If the lock cannot be had, nothing is removed here; sweep_stale_staging() at a later start
    // can still find the folders.
    if (auto list = core.staged.lock()) (*list)->clear();
}

// The process id in "quorvane-staging-<pid>-XXXXXX", or nothing for another name.
static std::optional<pid_t> staging_owner(std::string_view name) {
    if (!name.starts_with(STAGING_PREFIX)) return std::nullopt;
    name.remove_prefix(STAGING_PREFIX.size());
    auto dash = name.find('-');
    // A dash in first place means that there is no process id.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    // The digits must reach up to the dash: "4321-ab12cd" gives 4321, while "12a-ab12cd" stops at
    // the letter and gives nothing. Zero is refused because kill() takes it for the caller's own
    // process group.
    if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

static bool running(pid_t pid) {
    // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it does,
    // but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void sweep_stale_staging() {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) return;
    fs::directory_iterator it(base, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path path = it->path();
        auto pid = staging_owner(path.filename().native());
        // A folder is kept when its name does not fit, when it is this process's own, or when its
        // process id is in use.
        if (!pid || *pid == ::getpid() || running(*pid)) continue;
        struct stat st {};
        // lstat does not follow links, so a link with a fitting name is passed over, as is
        // anything owned by another user.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // A folder that cannot be removed does not stop the sweep.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

void recover_after_crash(platform::Services& platform) {
    // Without a data folder no journal is opened, but the sweep still takes place.
    if (auto data = platform.data_dir()) filesystem::open_journal(*data / TEMPORARIES_JOURNAL);
    sweep_stale_staging();
}

// ---- handlers ---------------------------------------------------------------------------

namespace handlers {

// Tells check_paths() where a document plan keeps its path.
static std::string_view path_of(const dossier::DocumentPlan& plan) {
    return plan.path;
}

Result<Json> run_workflow(Call& call) {
    WorkflowRequest request;
    request.paths = call.paths("paths");
    request.recipe = call.record("recipe", workflow::read_recipe);
    // Possible only after the recipe has been read, since the paths lie inside it.
    call.check_paths(request.recipe.dossier.documents, path_of);
    request.password = call.secret("password");
    request.kind = call.boolean("test") ? RunKind::test : RunKind::real;
    request.client_name = call.text("clientName");
    if (!call.complete()) return Json();
    return reply(commands::run_workflow(call.core(), request));
}

Result<Json> stage_dossier_documents(Call& call) {
    auto batches = call.record("batches", read_batches);
    for (const auto& batch : batches) call.check_paths(batch, path_of);
    auto recipe = call.record("recipe", workflow::read_recipe);
    // The recipe's own documents are checked as well as those of the batches.
    call.check_paths(recipe.dossier.documents, path_of);
    if (!call.complete()) return Json();
    // The batches are handed over because the body marks their plans in place; the recipe is only
    // read.
    return reply(commands::stage_dossier_documents(call.core(), std::move(batches), recipe));
}

Result<Json> reset_dossier(Call& call) {
    return reply(commands::reset_dossier(call.core()));
}

// The reply is null whether or not a command was at work.
Result<Json> cancel_workflow(Call& call) {
    commands::cancel_workflow(call.core());
    return Json();
}

}  // namespace handlers

}  // namespace quorvane::commands
