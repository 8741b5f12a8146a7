/*
 * Exercises the encrypted vault through its public operations, with a real file in a temporary
 * folder and an in-memory keychain that holds the key. An operation takes the key from the
 * keychain, opens the file and, for a save or delete, writes the whole file again under a new
 * nonce. The tests damage one of these parts at a time and check the error code and that the file
 * on disk is untouched. The last two tests cover the JSON text that is sealed inside the file.
 */
#include "clients/vault.hpp"

#include "clients/memory_keychain.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quorvane::vault {
namespace {

using errors::AppError;
using errors::Code;

// Service and account under which the vault keeps its key; tests use it to read, swap and remove
// that key.
const std::pair<std::string, std::string> KEY_ENTRY = {"com.quorvane.app", "vault-key-local"};

// Gives each test its own folder and an empty keychain, so it starts with neither a key nor a
// file.
class Vault : public ::testing::Test {
  protected:
    // The data folder is not created here, so the first save has to make it.
    Home home() { return Home{keychain, dir / "data"}; }
    fs::path file() { return dir / "data" / "vault-local.enc"; }
    // Reads all items and fails the test if that does not work. EXPECT is used because ASSERT
    // needs a function that returns void; the empty list merely lets the caller go on.
    std::vector<Item> items() {
        auto read = vault_items(home());
        EXPECT_TRUE(read) << read.error();
        return read ? std::move(*read) : std::vector<Item>();
    }

    testing::TempDir dir;
    testing::MemoryKeychain keychain;
};

Pairs pairs(std::vector<std::pair<std::string, std::string>> in) {
    Pairs out;
    for (auto& [a, b] : in) out.emplace_back(a, secure::Buffer(b));
    return out;
}

// Reading an empty vault already stores a key but leaves the disk alone, down to the data folder.
TEST_F(Vault, FirstReadMakesTheKeyAndNoFile) {
    EXPECT_TRUE(items().empty());
    ASSERT_EQ(keychain.entries.count(KEY_ENTRY), 1u);
    // 32 bytes take 44 characters in padded base64.
    EXPECT_EQ(keychain.entries[KEY_ENTRY].size(), 44u);
    EXPECT_FALSE(fs::exists(dir / "data"));
}

// Labels are trimmed and need not be unique: saving "Bank" twice adds a second item with its own
// id, so ids and not labels are what deletion goes by.
TEST_F(Vault, SavesListsDeletesAndSurvivesARestart) {
    ASSERT_TRUE(vault_save(home(), "  Bank \t", secure::Buffer("correct horse battery")));
    // Quotes, a backslash, a line break, a control byte and an accent all need care in JSON, and
    // must come back unchanged.
    ASSERT_TRUE(vault_save(home(), "Bank", secure::Buffer("second \"one\" \\ \n\x01 \xC3\xA9")));
    ASSERT_TRUE(save_items(home(), pairs({{"batch a", "pa"}, {"batch b", "pb"}})));

    // A fresh key object and a fresh read from disk stand for a new process.
    testing::MemoryKeychain restarted;
    // The key has to be copied along, as without it the file could not be opened.
    restarted.entries = keychain.entries;
    auto read = vault_items(Home{restarted, dir / "data"});
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 4u);
    // A random UUID has 4 as its version digit, and 8, 9, a or b at the start of the fourth group.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& item : *read) {
        EXPECT_TRUE(std::regex_match(item.id, uuid)) << item.id;
        EXPECT_FALSE(item.client);
    }
    EXPECT_EQ((*read)[0].label, "Bank");
    EXPECT_EQ((*read)[0].password, "correct horse battery");
    EXPECT_EQ((*read)[1].label, "Bank");
    EXPECT_EQ((*read)[1].password, "second \"one\" \\ \n\x01 \xC3\xA9");
    EXPECT_NE((*read)[0].id, (*read)[1].id);
    EXPECT_EQ((*read)[3].label, "batch b");

    auto before = testing::read_file(file());
    // Deleting an unknown id succeeds and still writes the file, which is what makes the two
    // nonces comparable.
    ASSERT_TRUE(vault_delete(home(), "not-an-id"));
    auto after = testing::read_file(file());
    EXPECT_NE(before.substr(0, 12), after.substr(0, 12)) << "every save takes a new nonce";
    EXPECT_EQ(items().size(), 4u);

    ASSERT_TRUE(vault_delete(home(), (*read)[0].id));
    // The unknown id in the list is ignored and the known one is still deleted. An empty list
    // succeeds as well.
    ASSERT_TRUE(vault_delete_many(home(), {(*read)[2].id, "other"}));
    ASSERT_TRUE(vault_delete_many(home(), {}));
    auto left = items();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, (*read)[1].id);
    EXPECT_EQ(left[1].id, (*read)[3].id);
    // No temporary file is left beside the vault.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "data")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"vault-local.enc"});
}

// Looks for the secrets, the labels and even the JSON field name, so a file that encrypted only
// the passwords would fail too. The key must not lie beside the data it opens either.
TEST_F(Vault, FileHoldsNoSecretInTheClear) {
    const std::string password = "Unmistakable-Password-42";
    ASSERT_TRUE(vault_save(home(), "Label of mine", secure::Buffer(password)));
    ASSERT_TRUE(save_clients(home(), pairs({{"Client Name", "Client-Secret-77"}})));
    auto bytes = testing::read_file(file());
    for (auto needle : {password, std::string("Client-Secret-77"), std::string("Label of mine"),
                        std::string("Client Name"), std::string("password")})
        EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;
    EXPECT_EQ(bytes.find(keychain.entries[KEY_ENTRY]), std::string::npos);
}

TEST_F(Vault, ADamagedFileIsRefusedAndNeverReplaced) {
    ASSERT_TRUE(vault_save(home(), "label", secure::Buffer("password")));
    const auto good = testing::read_file(file());
    // The file is a 12-byte nonce, a 16-byte tag and the ciphertext, which is as long as the JSON
    // text.
    ASSERT_EQ(good.size(), 12u + 16u + serialize(items()).size());
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        // Flipping one bit at each position in turn covers the nonce, the ciphertext and the tag.
        // Authentication has to catch all of them, with the same error.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        testing::write_file(file(), bad);
        EXPECT_EQ(vault_items(home()).error(), AppError(Code::VAULT)) << "byte " << i;
    }
    const auto damaged = testing::read_file(file());
    // A save reads the existing items first, so it stops at the damaged file before writing
    // anything.
    EXPECT_EQ(vault_save(home(), "new", secure::Buffer("other")).error().code, Code::VAULT);
    EXPECT_EQ(testing::read_file(file()), damaged);

    // Five bytes do not even hold the nonce, and 27 are one short of nonce and tag together. Both
    // lengths have to be checked before the parts are cut out.
    testing::write_file(file(), good.substr(0, 5));
    EXPECT_EQ(vault_items(home()).error().code, Code::VAULT);
    testing::write_file(file(), good.substr(0, 12 + 15));
    EXPECT_EQ(vault_items(home()).error().code, Code::VAULT);
    testing::write_file(file(), good.substr(0, good.size() - 1));
    EXPECT_EQ(vault_items(home()).error().code, Code::VAULT);

    // Only a missing file is an empty vault: one that cannot be read keeps its error, and a
    // save does not replace it with a one-item vault.
    fs::remove(file());
    // A folder under the vault's name exists but cannot be read as a file, which tells a failed
    // read apart from a missing file.
    fs::create_directory(file());
    EXPECT_EQ(vault_items(home()).error().code, Code::WRITE);
    EXPECT_EQ(vault_save(home(), "new", secure::Buffer("other")).error().code, Code::WRITE);
    EXPECT_TRUE(fs::is_directory(file()));
    fs::remove(file());
    EXPECT_TRUE(items().empty());
}

TEST_F(Vault, APipeOrALinkUnderItsNameIsRefusedNeverWaitedOnOrFollowed) {
    ASSERT_TRUE(vault_save(home(), "label", secure::Buffer("password")));
    const fs::path elsewhere = dir / "elsewhere.enc";
    // The link leads to a vault that would open with the current key, so an error shows that the
    // link itself was refused.
    fs::rename(file(), elsewhere);
    fs::create_symlink(elsewhere, file());
    EXPECT_EQ(testing::code_of(vault_items(home())), Code::WRITE);
    EXPECT_EQ(testing::code_of(vault_save(home(), "new", secure::Buffer("other"))), Code::WRITE);
    EXPECT_TRUE(fs::is_symlink(file()));

    fs::remove(file());
    // Opening a pipe for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Declared outside the lambda so that the result can be checked once the guarded call is over.
    errors::Result<std::vector<Item>> read;
    EXPECT_TRUE(testing::returns_despite_pipe(file(), [&] { read = vault_items(home()); }));
    EXPECT_EQ(testing::code_of(read), Code::WRITE);
}

// A keychain that fails is reported as SECURE_STORAGE, while a key that arrives but cannot be used
// is a VAULT error.
TEST_F(Vault, KeychainFailuresAndBadKeys) {
    ASSERT_TRUE(vault_save(home(), "label", secure::Buffer("password")));

    keychain.fail_reads = true;
    EXPECT_EQ(vault_items(home()).error(), AppError(Code::SECURE_STORAGE));
    EXPECT_EQ(vault_save(home(), "x", secure::Buffer("y")).error(), AppError(Code::SECURE_STORAGE));
    keychain.fail_reads = false;

    const auto key = keychain.entries[KEY_ENTRY];
    // In order: the padding cut off, a letter in its place, four characters after the end, stray
    // low bits, a character outside the alphabet, and an empty entry. For the fourth, 43
    // characters carry 258 bits but 32 bytes need 256, so the last two must be zero, and B sets
    // one of them.
    for (std::string bad : {key.substr(0, 43), key.substr(0, 43) + "A", key + "AAAA",
                            key.substr(0, 42) + "B=", std::string(43, 'A') + "*", std::string()}) {
        keychain.entries[KEY_ENTRY] = bad;
        EXPECT_EQ(vault_items(home()).error(), AppError(Code::VAULT)) << bad;
        EXPECT_EQ(client_entries(home()).error(), AppError(Code::VAULT)) << bad;
    }
    keychain.entries[KEY_ENTRY] = key;
    EXPECT_EQ(items().size(), 1u);

    // A lost key while the file remains: a new key is made, and the file no longer opens.
    keychain.entries.clear();
    // The new key cannot be stored, so the operation fails before anything depends on a key that
    // would be lost.
    keychain.fail_writes = true;
    EXPECT_EQ(vault_items(home()).error(), AppError(Code::SECURE_STORAGE));
    keychain.fail_writes = false;
    // Now the new key is stored but does not fit the old file. The second read finds that key in
    // place and gives the same answer.
    EXPECT_EQ(vault_items(home()).error(), AppError(Code::VAULT));
    EXPECT_NE(keychain.entries[KEY_ENTRY], key);
    EXPECT_EQ(vault_items(home()).error(), AppError(Code::VAULT));
}

// Without a data folder there is nowhere to keep the file, and reads and saves both say so by an
// error.
TEST_F(Vault, NoDataFolderIsAVaultError) {
    Home nowhere{keychain, std::nullopt};
    EXPECT_EQ(vault_items(nowhere).error(), AppError(Code::VAULT));
    EXPECT_EQ(save_clients(nowhere, pairs({{"a", "b"}})).error(), AppError(Code::VAULT));
}

TEST_F(Vault, LimitsOfLabelsAndPasswords) {
    struct Case {
        std::string label;
        std::string password;
        bool accepted;
    };
    // The label limit applies before trimming: 299 letters between two spaces are 301 bytes and
    // are refused, although the trimmed label would fit. A label of spaces alone counts as empty.
    const std::vector<Case> cases = {
        {std::string(300, 'l'), "p", true},
        {" " + std::string(299, 'l') + " ", "p", false},
        {"   ", "p", false},
        {"", "p", false},
        {"label", std::string(1024, 'p'), true},
        {"label", std::string(1025, 'p'), false},
        {"label", "", false},
    };
    for (const auto& c : cases) {
        auto saved = vault_save(home(), c.label, secure::Buffer(c.password));
        EXPECT_EQ(saved.has_value(), c.accepted) << c.label.size() << " " << c.password.size();
        // Guards the call to error(), which is undefined on a successful result.
        if (!saved) {
            EXPECT_EQ(saved.error(), AppError(Code::VAULT));
        }
    }
    EXPECT_EQ(items().size(), 2u);

    // A batch is saved whole or not at all: the good item ahead of the bad one is not kept, so the
    // count stays at 2.
    EXPECT_EQ(save_items(home(), pairs({{"good", "p"}, {" ", "p"}})).error().code, Code::VAULT);
    EXPECT_EQ(save_items(home(), pairs({{"good", "p"}, {"bad", ""}})).error().code, Code::VAULT);
    EXPECT_EQ(items().size(), 2u);
    // The limit of 1024 bytes for one password belongs to vault_save; a batch accepts 5000.
    ASSERT_TRUE(save_items(home(), pairs({{"big", std::string(5000, 'p')}})));
    EXPECT_EQ(items().size(), 3u);
}

// Client items are found again by normalized name, so "dupont-sa" updates "Dupont SA". The id, the
// label and the place in the list stay, and only the password changes. The ordinary item with the
// same label is left alone because it is not a client item.
TEST_F(Vault, ClientItemsAreUpdatedInPlace) {
    ASSERT_TRUE(save_clients(home(), pairs({{" Dupont SA ", "first"}, {"Martin", "m"}})));
    ASSERT_TRUE(vault_save(home(), "Dupont SA", secure::Buffer("not a client item")));
    auto before = items();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].label, "Dupont SA");
    EXPECT_TRUE(before[0].client);

    ASSERT_TRUE(save_clients(home(), pairs({{"dupont-sa", "second"}, {"New", "n"}})));
    auto after = items();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].label, "Dupont SA");
    EXPECT_EQ(after[0].password, "second");
    EXPECT_EQ(after[2].password, "not a client item");
    EXPECT_FALSE(after[2].client);
    EXPECT_EQ(after[3].label, "New");
    EXPECT_TRUE(after[3].client);

    // The ordinary item is skipped, so four items give three entries, all remembered and none tied
    // to a file.
    auto entries = client_entries(home());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].client, "Dupont SA");
    EXPECT_EQ((*entries)[0].password, "second");
    EXPECT_TRUE((*entries)[0].remembered);
    EXPECT_FALSE((*entries)[0].generated);
    EXPECT_FALSE((*entries)[0].file);
    EXPECT_EQ((*entries)[2].client, "New");
}

// A vault file is written whole by `seal`: the bytes of a real vault of any size.
std::string sealed_file(const Cipher& cipher, const std::vector<Item>& items) {
    std::array<unsigned char, NONCE_BYTES> nonce{};
    // The nonce given to seal must equal the bytes put in front of the result, because opening
    // takes the nonce from there.
    auto sealed = cipher.seal(nonce, serialize(items).view());
    EXPECT_TRUE(sealed);
    return std::string(NONCE_BYTES, '\0') + (sealed ? *sealed : std::string());
}

TEST_F(Vault, AFileBeyondTheBoundIsRefusedUnreadAndNoSaveGrowsPastIt) {
    ASSERT_TRUE(vault_save(home(), "label", secure::Buffer("password")));
    const auto good = testing::read_file(file());
    // Takes the key that the save above stored, so files sealed here open through the normal
    // operations.
    auto key = cipher(keychain, OWNER);
    ASSERT_TRUE(key);

    // One item whose password fills the file to the given size exactly.
    auto vault_of = [&](std::uintmax_t size) {
        std::vector<Item> items(1);
        items[0].id = std::string(36, 'i');
        items[0].label = "big";
        // Measured with an empty password. Each p adds exactly one byte, as it needs no escape in
        // JSON and encryption keeps the length, so the padding can be worked out by subtraction.
        auto bare = serialize(items).size() + NONCE_BYTES + TAG_BYTES;
        items[0].password = secure::Buffer(std::string(size - bare, 'p'));
        return sealed_file(*key, items);
    };
    // The bound itself is still allowed; one byte more, further down, is not.
    auto at_bound = vault_of(MAX_FILE_BYTES);
    ASSERT_EQ(at_bound.size(), MAX_FILE_BYTES);
    testing::write_file(file(), at_bound);
    ASSERT_EQ(items().size(), 1u);
    // One more item would pass the bound: refused, the file as it was.
    EXPECT_EQ(testing::code_of(vault_save(home(), "one more", secure::Buffer("p"))), Code::VAULT);
    EXPECT_EQ(fs::file_size(file()), MAX_FILE_BYTES);
    EXPECT_EQ(items().size(), 1u);

    testing::write_file(file(), vault_of(MAX_FILE_BYTES + 1));
    EXPECT_EQ(testing::code_of(vault_items(home())), Code::VAULT);

    // Grown to 8 GB without a byte on disk: answered at once, never read, never replaced, and
    // the vault's lock serves the next command as usual.
    testing::write_file(file(), good);
    // The cast comes before the shift, as 8 shifted by 30 does not fit in an int. Truncating
    // upwards leaves a hole that takes no disk space.
    constexpr off_t huge = off_t(8) << 30;
    ASSERT_EQ(::truncate(file().c_str(), huge), 0);
    EXPECT_EQ(testing::code_of(vault_items(home())), Code::VAULT);
    EXPECT_EQ(testing::code_of(vault_save(home(), "new", secure::Buffer("other"))), Code::VAULT);
    EXPECT_EQ(testing::code_of(client_entries(home())), Code::VAULT);
    EXPECT_EQ(fs::file_size(file()), std::uintmax_t(huge));
    // Cutting the file back to its old length restores it byte for byte, since growing it only
    // added to the end.
    ASSERT_EQ(::truncate(file().c_str(), off_t(good.size())), 0);
    EXPECT_EQ(testing::read_file(file()), good);
    EXPECT_EQ(items().size(), 1u);
    EXPECT_TRUE(vault_save(home(), "new", secure::Buffer("other")));
}

// An operation that throws halfway (memory running out; here while the key is fetched) fails
// alone: the lock serves every later operation.
TEST_F(Vault, AnOperationThatThrowsFailsAloneAndLeavesTheLockUsable) {
    ASSERT_TRUE(vault_save(home(), "label", secure::Buffer("password")));
    // Each entry returns the error code of its operation, or nothing on success, so one loop can
    // treat results of different types alike.
    const std::vector<std::pair<const char*, std::function<std::optional<Code>()>>> operations = {
        {"vault_items", [&] { return testing::code_of(vault_items(home())); }},
        {"vault_save",
         [&] { return testing::code_of(vault_save(home(), "x", secure::Buffer("y"))); }},
        {"save_items",
         [&] {
             return testing::code_of(save_items(home(), pairs({{"a", "b"}})));
         }},
        {"save_clients",
         [&] {
             return testing::code_of(save_clients(home(), pairs({{"a", "b"}})));
         }},
        {"client_entries", [&] { return testing::code_of(client_entries(home())); }},
        {"vault_delete", [&] { return testing::code_of(vault_delete(home(), "none")); }},
    };
    for (const auto& [name, operation] : operations) {
        // Reset in the same round, because the read that follows needs the keychain to work again.
        keychain.throw_reads = true;
        std::optional<Code> failed;
        try {
            failed = operation();
        } catch (const std::exception&) {
            // Recorded as a failure with the operation's name, so the remaining operations are
            // still tried.
            ADD_FAILURE() << name << " let the exception out";
        }
        EXPECT_EQ(failed, Code::PROCESS) << name;
        keychain.throw_reads = false;
        // A lock left broken by the exception would make this read fail.
        EXPECT_EQ(testing::code_of(vault_items(home())), std::nullopt) << name;
    }
    // The saves that failed added nothing, and the deletion removed nothing.
    EXPECT_EQ(items().size(), 1u);
}

// An item may be an object with its fields in any order, or an array of id, label, password and an
// optional client flag. Unknown fields are skipped even when nested, and a missing flag means
// false. A pair of surrogate escapes becomes one character.
TEST(VaultJson, ReadsItemsStrictly) {
    auto ok = parse(
        R"( [ {"id":"1","label":"a","password":"p\u00e9\ud83d\ude00\n","extra":{"x":[1,-2.5e3,null]}},)"
        R"(["2","b","q",true], ["3","c","r"], {"client":false,"password":"","label":"d","id":"4"} ] )");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 4u);
    EXPECT_EQ((*ok)[0].password, "p\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_FALSE((*ok)[0].client);
    EXPECT_TRUE((*ok)[1].client);
    EXPECT_EQ((*ok)[2].label, "c");
    EXPECT_EQ((*ok)[3].id, "4");

    // Strict on the rest: a repeated or missing field, a wrong type, an array of the wrong length,
    // text after the end, half a surrogate pair, a trailing comma and invalid UTF-8 each fail the
    // whole list. Empty text is an error too, not an empty vault.
    for (std::string bad : {
             R"({"id":"1","label":"a","password":"p"})",
             R"([{"id":"1","label":"a"}])",
             R"([{"id":"1","id":"2","label":"a","password":"p"}])",
             R"([{"id":1,"label":"a","password":"p"}])",
             R"([{"id":"1","label":"a","password":"p","client":"true"}])",
             R"([["1","a"]])",
             R"([["1","a","p",true,5]])",
             R"([{"id":"1","label":"a","password":"p"}] x)",
             R"([{"id":"1","label":"a","password":"\ud800"}])",
             R"([{"id":"1","label":"a","password":"p"},])",
             "[\"\xFF\"]",
             "",
         })
        EXPECT_EQ(parse(bad).error(), AppError(Code::VAULT)) << bad;
}

TEST(VaultJson, WritesCompactItemsInFieldOrder) {
    std::vector<Item> items;
    items.push_back({"1", "a", secure::Buffer("q\"\\\x01"), false});
    items.push_back({"2", "b", secure::Buffer("r"), true});
    EXPECT_EQ(serialize(items).view(), R"([{"id":"1","label":"a","password":"q\"\\\u0001"},)"
                                       R"({"id":"2","label":"b","password":"r","client":true}])");
    auto back = parse(serialize(items).view());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0].password, items[0].password);

    // Converting items to a JSON reply leaves the password out, unlike serialize, so listing the
    // vault does not hand the secrets over.
    nlohmann::ordered_json reply = items;
    EXPECT_EQ(reply.dump(), R"([{"id":"1","label":"a","password":"q\"\\\u0001"},)"
                            R"({"id":"2","label":"b","password":"r","client":true}])");
}

}  // namespace
}  // namespace quorvane::vault
