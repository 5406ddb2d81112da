// The one service object. The personal store's Client is made at start-up;
// each named space gets a child Client of the same type. Every user action
// in the page arrives as a call of one of its bound methods, on worker
// threads, several at a time.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "execute/body_filter.hpp"
#include "execute/capture.hpp"
#include "execute/cookie_jar.hpp"
#include "execute/event_stream.hpp"
#include "execute/execute.hpp"
#include "execute/system_browser.hpp"
#include "execute/trust.hpp"
#include "execute/whole_body.hpp"
#include "interchange/curl.hpp"
#include "interchange/export.hpp"
#include "interchange/folder_space.hpp"
#include "interchange/import.hpp"
#include "prepare/auth.hpp"
#include "prepare/keychain.hpp"
#include "prepare/uploads.hpp"
#include "shell/dialogs.hpp"
#include "shell/folder_watch.hpp"
#include "store/store.hpp"

namespace vantrel {

class Client {
 public:
  // The folder of this store: the data folder, or the space's folder.
  const std::filesystem::path dir;
  // Empty for the personal store; the space's ID for a space store.
  const std::string spaceID;

  // Bound methods on this Client's store.
  // In a space kept in a folder, every change is written to its files too.
  Expected<Request> Save(Request request);
  // In a folder space, what changed in its files since is read first.
  Expected<std::vector<Request>> Library() {
    TRY(fresh());
    return db->library();
  }
  Expected<JsonText> LibraryJson() {
    TRY(fresh());
    return db->libraryJson();
  }
  Expected<void> MoveRequest(std::string_view id, std::string_view name);
  Expected<void> Delete(std::string_view name) {
    return edited([&] { return db->deleteRequest(name); },
                  [&] { return FolderEdit{.removed = {std::string(name)}}; });
  }
  Expected<void> MoveFolder(std::string_view from, std::string_view to);
  Expected<void> DuplicateFolder(std::string_view folder) {
    return mirrored([&] { return db->duplicateFolder(folder); });
  }
  Expected<std::vector<Environment>> Environments() {
    TRY(fresh());
    return db->environments();
  }
  // The folder a space is kept in, or empty.
  std::string SpaceFolder() const { return keptIn.string(); }
  // How the page arranges the tree of a folder space, kept in its files;
  // nothing for another space.
  Expected<Arrangement> FolderArrangement();
  Expected<void> SetFolderArrangement(const Arrangement& arrangement);
  // Reads what others changed in the folder; gives whether anything did.
  Expected<bool> fresh();
  // A number that grows whenever the library changes in the folder or
  // through this program, so that every window sees every change: what
  // others changed is read into the index first.
  Expected<std::int64_t> FolderVersion() {
    TRY(fresh());
    return folderVersion.load();
  }
  Expected<void> SaveEnvironment(const Environment& environment) {
    return edited([&] { return db->saveEnvironment(environment); },
                  [&] { return FolderEdit{.savedEnvironments = {environment}}; });
  }
  Expected<void> DeleteEnvironment(std::string_view name) {
    return edited([&] { return db->deleteEnvironment(name); },
                  [&] { return FolderEdit{.removedEnvironments = {std::string(name)}}; });
  }
  Expected<void> ImportHTTPie(const ImportPlan& plan) {
    return mirrored([&] { return db->importPlan(plan); });
  }
  // Renames a variable across the store of the space `targetSpace`.
  Expected<void> RenameVariable(std::string_view targetSpace, std::string_view from,
                                std::string_view to);

  // Credentials (keychain tokens, vault variables, shared credentials) and
  // the preview.
  Expected<void> CollectionAuth(const Request& request, const Environment& environment,
                                const Authentication& authentication, bool forget) {
    return collectionAuth(request, environment, authentication, forget ? Forget::Yes : Forget::No,
                          credentials, keychain);
  }
  Expected<void> StoreToken(std::string_view url, const Environment& environment,
                            std::string_view token) {
    return storeToken(url, environment, token, keychain);
  }
  Expected<void> ForgetToken(std::string_view url, const Environment& environment) {
    return forgetToken(url, environment, keychain);
  }
  Expected<void> StoreAuthSecret(std::string_view url, const Environment& environment,
                                 const Authentication& authentication) {
    return storeAuthSecret(url, environment, authentication, keychain);
  }
  Expected<void> ForgetAuthSecret(std::string_view url, const Environment& environment,
                                  const Authentication& authentication) {
    return forgetAuthSecret(url, environment, authentication, keychain);
  }
  Expected<void> SetVariable(const Request& request, const Environment& environment,
                             std::string_view name, std::string_view value, bool forget) {
    return setVariable(request, environment, name, value, forget ? Forget::Yes : Forget::No,
                       keychain);
  }
  Expected<std::string> Preview(const Request& request, const Environment& environment,
                                const Authentication& authentication);

  // OAuth 2.0 (execute/oauth.hpp) with the request's own settings, else
  // its collection's: the tokens kept, a sign-in begun and awaited (or
  // ended by the address the browser was sent to), a refresh, forgetting
  // the tokens, and the client secret kept in the keychain.
  Expected<OAuthState> OAuthStatus(const CallContext& call, const Request& request,
                                   const Environment& environment);
  Expected<OAuthFlow> StartOAuth(const CallContext& call, const Request& request,
                                 const Environment& environment,
                                 const Authentication& authentication, std::string_view input,
                                 bool browse = true);
  Expected<OAuthState> FinishOAuth(const CallContext& call, std::string_view id) {
    return oauth->finish(call, id);
  }
  Expected<void> PasteOAuthRedirect(std::string_view url) { return oauth->redirected(url); }
  Expected<OAuthState> RefreshOAuth(const CallContext& call, const Request& request,
                                    const Environment& environment,
                                    const Authentication& authentication);
  Expected<void> ForgetOAuth(const CallContext& call, const Request& request,
                             const Environment& environment);
  Expected<void> KeepOAuthSecret(const CallContext& call, const Request& request,
                                 const Environment& environment, std::string_view secret,
                                 bool forget);
  // A collection's settings, shared by its requests that have none; a
  // folder space keeps them in the collection's files.
  Expected<std::optional<OAuthSettings>> CollectionOAuth(std::string_view collection);
  Expected<void> SetCollectionOAuth(std::string_view collection, const OAuthSettings& settings,
                                    bool forget);

  // Execution: prepares and sends a request; with the vault, keychain
  // variables in header values are filled.
  Expected<vantrel::Result> Execute(const CallContext& call, const Request& request,
                                    const Environment& environment,
                                    const Authentication& authentication);
  // `watch` follows the exchange as it goes (the command line's streams).
  Expected<vantrel::Result> ExecuteWithVault(const CallContext& call, const Request& request,
                                             const Environment& environment,
                                             const Authentication& authentication,
                                             const Watchers& watch = {});
  // Drops a held response body; an unknown ID is ignored.
  void ReleaseResponse(std::string_view id);

  // The whole of a held body, or of its pretty form, for the viewer:
  // prepared in steps, then read by rows and searched (execute/whole_body.hpp).
  Expected<BodyProgress> PrepareBody(const CallContext& call, std::string_view id, bool pretty);
  Expected<BodyRows> BodyRowsOf(std::string_view id, bool pretty, std::int64_t first,
                                std::int64_t count);
  Expected<std::int64_t> BodyLineRow(std::string_view id, bool pretty, std::int64_t line);
  Expected<BodySearch> SearchBody(const CallContext& call, std::string_view id, bool pretty,
                                  const SearchOptions& options, std::int64_t from,
                                  std::int64_t limit);
  // JSONPath over the whole of a held body.
  Expected<FilterResult> FilterBody(const CallContext& call, std::string_view id,
                                    std::string_view expression);
  // The events of an event stream still arriving for the page's call
  // `callID`, from the `from`th on (the last 10,000 are kept); and the way
  // to end it, keeping what came.
  EventPage LiveEvents(std::string_view callID, std::int64_t from);
  // Ends a stream keeping what came; closes a WebSocket with 1000.
  bool StopStream(std::string_view callID);
  // A WebSocket open for the page's call `callID`: its messages both ways
  // from the `from`th on (the last 10,000 are kept), and what the page
  // sends into it: "text", "json" (expanded like the URL), "binary" (Text
  // in Base64), "ping"; a chosen file as one binary message; a close.
  SocketPage LiveMessages(std::string_view callID, std::int64_t from);
  Expected<void> SendMessage(std::string_view callID, std::string_view kind, std::string_view text);
  Expected<void> SendFile(std::string_view callID, std::string_view attachmentID);
  Expected<void> CloseSocket(std::string_view callID, std::int64_t code, std::string_view reason);
  // A page of the events of a held event stream.
  Expected<EventPage> StreamEvents(const CallContext& call, std::string_view id,
                                   std::string_view filter, std::int64_t from, std::int64_t count) {
    return readEvents(call, *TRY(heldResponse(id)), filter, from, count);
  }
  // Bytes of a held body by position.
  Expected<std::string> ReadResponse(std::string_view id, std::int64_t offset, std::int64_t length);

  // Sessions and trust take the space as their first argument.
  // Sends with the cookie jar of the environment and origin.
  Expected<vantrel::Result> ExecuteSession(const CallContext& call, std::string_view targetSpace,
                                           const Request& request, const Environment& environment,
                                           const Authentication& authentication, bool vault,
                                           const Watchers& watch = {});
  // The names of the cookies the session would send to the request's URL;
  // with `clear`, forgets the session instead.
  Expected<std::vector<std::string>> SessionCookies(std::string_view targetSpace,
                                                    const Request& request,
                                                    const Environment& environment, bool clear);
  // The request's HTTPS origin when a certificate authority is trusted for it.
  Expected<std::string> TrustStatus(std::string_view targetSpace, const Request& request,
                                    const Environment& environment);
  // The client certificate chosen for the request's HTTPS origin: its
  // subject and the origin, or empty.
  Expected<std::string> ClientCertificateStatus(std::string_view targetSpace,
                                                const Request& request,
                                                const Environment& environment);

  // curl command lines; they touch no store.
  Expected<Request> ParseCurl(std::string_view command) { return parseCurl(command); }
  // The command's credentials, for the tab it opens in; never stored.
  Expected<Authentication> ParseCurlAuthentication(std::string_view command) {
    return parseCurlAuthentication(command);
  }
  std::string ExportCurl(const Request& request, const Authentication& authentication) {
    return exportCurl(request, authentication);
  }

  // Imports are previewed into a plan and applied with ImportHTTPie.
  Expected<ImportPlan> PreviewImport(std::string_view text, std::string_view prefix,
                                     std::string_view source) {
    return previewImport(TRY(db->takenNames()), text, prefix, source);
  }
  Expected<ImportPlan> PreviewHTTPie(std::string_view text, std::string_view prefix) {
    return previewHttpie(TRY(db->takenNames()), text, prefix);
  }
  // The chosen requests and environments of a space as a backup or an
  // HTTPie workspace: the text itself, or "saved" once written to a file.
  Expected<std::string> ExportSelection(const CallContext& call, std::string_view targetSpace,
                                        const std::vector<std::string>& requestIDs,
                                        const std::vector<std::string>& environmentNames,
                                        bool asText, bool httpie,
                                        std::string_view defaultEnvironment);

  // Methods that open a native dialog; a cancelled dialog is no error.
  // Registers a chosen file for request bodies; nothing when cancelled.
  Expected<std::optional<Attachment>> ChooseFile();
  // Saves the whole library as a backup archive; false when cancelled.
  Expected<bool> Backup(const CallContext& call);
  // Saves a held response body; false when cancelled.
  Expected<bool> Download(const CallContext& call, std::string_view id);
  // Trusts a development certificate authority for the request's origin
  // until quit, or with `forget` stops trusting it.
  Expected<std::string> SetTrust(std::string_view targetSpace, const Request& request,
                                 const Environment& environment, bool forget);
  // Chooses a client certificate (and its key file, unless the certificate's
  // file or bundle holds it) for the request's origin, checked with
  // `passphrase`, which goes to the keychain; or with `forget` removes it.
  Expected<std::string> SetClientCertificate(std::string_view targetSpace, const Request& request,
                                             const Environment& environment,
                                             std::string_view passphrase, bool forget);

  // The space's proxy, and a new one: its password, if given, goes to the
  // keychain (an empty password keeps the one kept for the same user).
  Expected<ProxySettings> Proxy(std::string_view targetSpace);
  Expected<ProxySettings> SetProxy(std::string_view targetSpace, ProxySettings settings,
                                   std::string_view password);

  // Opens a temporary window on a space (the empty ID: the personal one).
  Expected<void> OpenWindow(std::string_view targetSpace);

  // Spaces; these act on the personal store's table of spaces.
  // Space ID to name, with "" for "Personal".
  Expected<std::map<std::string, std::string>> Spaces();
  Expected<std::string> NameSpace(std::string_view id, std::string_view name);
  // Spaces kept in folders, by ID: their folders.
  Expected<std::map<std::string, std::string>> FolderSpaces();
  // The space kept in `folder`, opened as a new space (named `name`, else
  // after the folder) the first time; gives its ID.
  Expected<std::string> openFolderSpace(const std::filesystem::path& folder,
                                        std::optional<std::string> name);
  // The window's ways to them, through the folder chooser: a new space
  // `name` kept in a new or empty folder, or a folder kept so already
  // opened as a space. Give the space's ID, or "" when the dialog was
  // cancelled.
  Expected<std::string> NewFolderSpace(std::string_view name);
  Expected<std::string> OpenFolderSpace();
  // Makes the space `id` one kept in `folder` (keepInFolder), recorded here too.
  Expected<void> keepSpaceInFolder(std::string_view id, const std::filesystem::path& folder,
                                   bool existing);
  // The Client of a space: this one for the empty ID, else the cached or
  // newly opened space store.
  Expected<Client*> space(std::string_view id);

  // The system keychain, shared by every space.
  Keychain& keychain;
  // The shell's file dialogs and windows, shared by every space; set by the shell.
  Dialogs* dialogs = nullptr;
  // Set while calls may run, hence atomic.
  std::atomic<Windows*> windows = nullptr;

  // A space kept in a folder (interchange/folder_space.hpp): this store is
  // then the folder's index, read again from its files when opened. The
  // files that did not read the last time, whose requests keep what the
  // index held.
  const std::filesystem::path& folderPath() const { return keptIn; }
  std::vector<BrokenFile> folderProblems() {
    std::lock_guard lock(folderMu);
    return broken;
  }

  // What the command line reads beside the bound methods.
  Expected<std::optional<Request>> savedRequest(std::string_view name) { return db->request(name); }
  // Whether the request has OAuth 2.0 settings, its own or its collection's.
  Expected<bool> signsIn(const Request& request);
  Expected<TakenNames> takenNames() { return db->takenNames(); }
  Expected<std::string> backupBytes() { return db->backupBytes(); }
  // The held response of a download ID, or "Response no longer available".
  Expected<std::shared_ptr<HeldResponse>> heldResponse(std::string_view id);

 private:
  std::mutex spaceMu;
  // Space stores opened so far, by space ID; guarded by spaceMu. Only the
  // personal Client's map is ever filled.
  std::map<std::string, std::unique_ptr<Client>> children;
  const std::unique_ptr<Store> db;
  // Collection credentials shared for the life of the process.
  Credentials credentials;
  // Files chosen for request bodies in this space, by attachment ID.
  Uploads uploads;
  // Response bodies held for saving, by download ID.
  Downloads downloads;
  // Whole bodies being viewed, by download ID and form; released with them.
  ConcurrentMap<std::string, std::shared_ptr<WholeBody>> bodies;
  Expected<std::shared_ptr<WholeBody>> wholeBody(std::string_view id, bool pretty);
  // Session cookie jars by environment and origin.
  CookieJars jars;
  // Origins with an added certificate authority.
  TrustedOrigins trust;
  // The store's proxy and client certificates as last read or written by
  // this process, so that a send asks the store at most once for each.
  std::mutex networkMu;
  std::optional<ProxySettings> proxyRead;
  std::map<std::string, std::optional<ClientCertificate>, std::less<>> certificatesRead;
  Expected<ProxySettings> proxySettings();
  Expected<std::optional<ClientCertificate>> clientCertificate(std::string_view origin);
  ExecutionSources sources();
  // The folder of a space kept in one, empty for any other; what did not
  // read there; the library written to it and read from it.
  std::filesystem::path keptIn;
  // Held while the folder and the index are brought together, so that a
  // change is in both before its folder is read again.
  std::mutex folderMu;
  std::vector<BrokenFile> broken;
  std::unique_ptr<FolderWatch> folderWatch;
  // The folder's files as this process last wrote or read them: what
  // differs is someone else's change.
  FolderFiles fileStamps;
  // All with folderMu held. The whole library written, or an edit of a
  // few files; the files' stamps follow.
  Expected<void> writeFolderBack(const Renames& renames = {});
  Expected<void> writeEditBack(const FolderEdit& edit);
  void restamp(const ChangedFiles& files);
  // The folder read whole into the index (with its files' stamps, if
  // already taken), or the files that changed.
  Expected<void> readFolderBack(std::optional<FolderFiles> stamps = std::nullopt);
  Expected<void> readChanged(const std::set<std::string, std::less<>>& paths);
  // Makes this space one kept in `folder`: its library written there, or,
  // with `existing`, read from the folder (keepSpaceInFolder records it).
  Expected<void> keepInFolder(const std::filesystem::path& folder, bool existing);
  // At open: the folder read into the index unless the index is current.
  Expected<void> openFolder();
  static constexpr std::string_view kFolderStamp = "folder stamp";
  std::atomic<std::int64_t> folderVersion = 0;
  // Runs a change of the index and, in a folder space, `write` then brings
  // the folder's files to it: all of them, or those `edit()` names.
  template <class Work, class Write>
  auto inFolder(Work&& work, Write&& write) -> decltype(work()) {
    if (keptIn.empty()) return work();
    std::lock_guard lock(folderMu);
    auto done = work();
    if (done) TRY(write());
    return done;
  }
  template <class Work>
  auto mirrored(Work&& work) -> decltype(work()) {
    return inFolder(work, [&] { return writeFolderBack(); });
  }
  template <class Work, class Edit>
  auto edited(Work&& work, Edit&& edit) -> decltype(work()) {
    return inFolder(work, [&] { return writeEditBack(edit()); });
  }
  // Sign-ins and their tokens; their exchanges go through sources().
  std::unique_ptr<OAuth> oauth;
  Expected<ServerAnswer> authorizationServer(const CallContext& call, HttpRequest http);
  // The request's own sign-in settings, else its collection's.
  Expected<OAuthSettings> oauthSettings(const Request& request);
  // Values answers gave captures, by environment name, kept for the life
  // of the process: they lie above the environment in later sends. Also
  // the required requests that have run for each environment.
  struct Captured {
    std::map<std::string, CapturedValue> values;
    std::set<std::string> ran;
  };
  // Event streams and WebSockets of calls of the page, by the call's ID.
  struct LiveStream;
  ConcurrentMap<std::string, std::shared_ptr<LiveStream>> live;
  // The stream of a call whose WebSocket is open, or why there is none.
  Expected<std::shared_ptr<LiveStream>> openSocket(std::string_view callID);
  // Forgets a call's stream as it ends; a WebSocket's log is kept for the
  // page's last read, of the last kEndedSockets at most.
  void endStream(const std::string& callID, LiveStream& stream);
  static constexpr std::size_t kEndedSockets = 4;
  std::mutex endedMu;
  std::deque<std::string> endedSockets;
  std::mutex capturedMu;
  std::map<std::string, Captured, std::less<>> captured;
  // The environment with the captured values above it; masked, the secret
  // ones are REDACTED.
  Environment withCaptures(const Environment& environment, bool masked);
  // The send of every Execute: captures over the environment, the required
  // requests first, then the request; its captures kept and shown masked.
  Expected<vantrel::Result> executeChecked(const CallContext& call, const Request& request,
                                           const Environment& environment, VaultVariables vault,
                                           Sessions sessions, const Authentication& authentication,
                                           std::vector<std::string>& chain,
                                           const Watchers& watch = {});
  Expected<void> runRequirements(const CallContext& call, const Request& request,
                                 const Environment& environment, VaultVariables vault,
                                 Sessions sessions, const Authentication& authentication,
                                 std::vector<std::string>& chain);
  // The keychain account of the passphrase of a client key of this space.
  std::string clientKeyAccount(std::string_view origin) const;
  // The shell's dialogs, or ones that refuse where no dialog can be shown.
  Dialogs& fileDialogs();
  static constexpr std::size_t kMaxCertificateBytes = 2'097'152;

  friend Expected<std::unique_ptr<Client>> openClient(const std::filesystem::path&, Keychain&,
                                                      std::string);
  friend void shutdown(Client& client);
  // The tests' way in (client_testing.hpp).
  friend struct ClientInternals;
  Client(std::filesystem::path folder, std::string space, std::unique_ptr<Store> store,
         Keychain& keys)
      : dir(std::move(folder)), spaceID(std::move(space)), keychain(keys), db(std::move(store)) {
    oauth = std::make_unique<OAuth>(
        keychain,
        [this](const CallContext& call, HttpRequest http) {
          return authorizationServer(call, std::move(http));
        },
        openInSystemBrowser);
  }
};

// Opens the store in `folder` (made 0700 with its parents) and returns a new
// Client over it with empty maps.
Expected<std::unique_ptr<Client>> openClient(const std::filesystem::path& folder,
                                             Keychain& keychain, std::string spaceID = "");

// The environment as another space hands it on: its name becomes NUL, the
// space ID, NUL and the name, so keychain items, cookie jars and shared
// credentials stay apart per space. The personal space keeps the name.
Environment qualifiedEnvironment(std::string_view targetSpace, Environment environment);

// Closes every child's store, then this one's. Runs after the event loop has
// stopped, so it takes no lock.
void shutdown(Client& client);

// A folder a new folder space may be kept in: missing, or empty.
Expected<void> checkNewFolder(const std::filesystem::path& folder);

// The user configuration directory: $XDG_CONFIG_HOME, else ~/.config.
Expected<std::filesystem::path> userConfigDirectory();

}  // namespace vantrel
