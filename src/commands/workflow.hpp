#pragma once

#include "base/json.hpp"
#include "base/secure.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "pdf/pdf.hpp"
#include "workflow/dossier.hpp"
#include "workflow/workflow.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder workflow's commands: a run over a client's documents, the staging of a dossier,
// its reset, and the stop of a running workflow.
namespace quorvane::commands {

inline constexpr std::string_view WORKFLOW_PROGRESS = "workflow-progress";
// The staging folders in the system's temporary folder: this prefix, the owner's process id,
// "-" and six random characters.
inline constexpr std::string_view STAGING_PREFIX = dossier::STAGING_PREFIX;

// The payload of "workflow-progress".
struct WorkflowProgress {
    std::uint64_t index = 0;  // the output being built, from 1
    std::uint64_t total = 0;
    std::string stage;
};
void to_json(Json& out, const WorkflowProgress& p);

// One output of a run; the keys in lower case with underscores, every one always present
// but "detail", which a failure that names a file, a field or a character adds.
struct WorkflowItem {
    std::optional<std::uint64_t> final_size;
    std::optional<bool> target_met;
    std::vector<std::string> inputs;
    std::optional<std::string> path;
    std::optional<errors::AppError> error;
};
void to_json(Json& out, const WorkflowItem& item);

struct WorkflowReport {
    std::vector<WorkflowItem> items;
    bool cancelled = false;
};
void to_json(Json& out, const WorkflowReport& report);

// A test run builds only the first output, named as a test.
enum class RunKind { real, test };

struct WorkflowRequest {
    std::vector<std::string> paths;
    workflow::Recipe recipe;
    secure::Buffer password;
    RunKind kind = RunKind::real;
    std::string client_name;
};

// Nothing when the user cancelled the folder dialog. An output that fails is reported in its
// item; the run goes on unless it was cancelled.
Result<std::optional<WorkflowReport>> run_workflow(Core& core, const WorkflowRequest& request);
// Each staged file is recorded with the sources it was cut from, so that a later run or
// staging cuts every file of a source masked anywhere as a masked source.
Result<std::vector<pdf::PdfInfo>> stage_dossier_documents(
    Core& core, std::vector<std::vector<dossier::DocumentPlan>> batches,
    const workflow::Recipe& recipe);
Status reset_dossier(Core& core);
// Stops the document command at work, whichever it is: its qpdf run is killed at once.
void cancel_workflow(Core& core);
// True while a folder run is under way, up to the removal of its working folder.
bool workflow_running(const Core& core);

// Removes the staging folders at once; the shell calls it when the program quits, since the
// shared state is never released.
void release_staging(Core& core);
// Removes the staging folders that earlier runs of the program left behind (a crash, a kill):
// ours by owner and name, whose process is gone.
void sweep_stale_staging();
// At start-up: removes what a crashed run left listed in the journal of temporaries in the
// data folder and journals this run's (filesystem::open_journal), then sweeps stale staging.
void recover_after_crash(platform::Services& platform);

// The journal's file in the application's data folder.
inline constexpr std::string_view TEMPORARIES_JOURNAL = "temporaries.journal";

// A list of batches, each a list of document plans.
json::Read<std::vector<std::vector<dossier::DocumentPlan>>> read_batches(const json::Value& v);

// Dispatcher handlers.
namespace handlers {
Result<Json> run_workflow(Call& call);
Result<Json> stage_dossier_documents(Call& call);
Result<Json> reset_dossier(Call& call);
Result<Json> cancel_workflow(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
