#pragma once

#include "base/json.hpp"
#include "base/secure.hpp"
#include "clients/client_passwords.hpp"
#include "clients/vault.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

#include <optional>
#include <string>
#include <vector>

// The client table, client batch and vault commands.
namespace quorvane::commands {

// Which client's password applies to one file.
struct Assignment {
    std::string path;
    std::string client;
};
// An object with "path" and "client", or an array of the two.
json::Read<Assignment> read_assignment(const json::Value& v);
json::Read<std::vector<Assignment>> read_assignments(const json::Value& v);

// One file of a client batch: its source, the client as the table writes it, the password.
struct Job {
    std::string path;
    std::string client;
    secure::Buffer password;
};
// One (client, password) pair per normalised client, the first job of each, in job order.
vault::Pairs unique_clients(std::vector<Job> jobs);

// Asks for the table when the request says to import one. Nothing when the user cancels the
// table dialog.
Result<std::optional<client_passwords::Preview>> client_passwords_load(
    const client_passwords::LoadRequest& request, platform::Dialogs& dialogs,
    const pdf::Engine& engine, const vault::Home& vault);

// The saved path, or nothing when the user cancelled.
Result<std::optional<std::string>> client_passwords_export(platform::Dialogs& dialogs);
Result<std::optional<std::string>> client_passwords_template(platform::Dialogs& dialogs);

// The written PDFs' paths; an empty list when the folder dialog is cancelled.
Result<std::vector<std::string>> batch_protect_clients(Core& core,
                                                       const std::vector<Assignment>& assignments,
                                                       bool remember, bool summary);
Result<std::vector<std::string>> batch_unlock_clients(Core& core,
                                                      const std::vector<Assignment>& assignments);

// Dispatcher handlers.
namespace handlers {
Result<Json> client_passwords_load(Call& call);
Result<Json> client_passwords_check(Call& call);
Result<Json> client_passwords_reveal(Call& call);
Result<Json> client_passwords_generate(Call& call);
Result<Json> client_passwords_clear(Call& call);
Result<Json> client_passwords_export(Call& call);
Result<Json> client_passwords_template(Call& call);
Result<Json> batch_protect_clients(Call& call);
Result<Json> batch_unlock_clients(Call& call);
Result<Json> vault_items(Call& call);
Result<Json> vault_save(Call& call);
Result<Json> vault_delete(Call& call);
Result<Json> vault_delete_many(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
