#include "shell/client.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "execute/checks.hpp"
#include "execute/client_certificate.hpp"
#include "execute/download.hpp"
#include "execute/execute.hpp"
#include "prepare/preview.hpp"
#include "prepare/url.hpp"
#include "store/backup.hpp"

namespace vantrel {

// The store is opened first, so a failure returns before any Client exists. The constructor is
// private and this function is its friend, which is why the object is made with a plain new:
// std::make_unique could not reach it.
Expected<std::unique_ptr<Client>> openClient(const std::filesystem::path& folder,
                                             Keychain& keychain, std::string spaceID) {
  auto store = TRY(Store::open(folder));
  return std::unique_ptr<Client>(
      new Client(folder, std::move(spaceID), std::move(store), keychain));
}

namespace {

// The environment's own name, without the space a session send adds.
std::string_view plainName(const Environment& environment) {
  std::string_view name = environment.Name;
  if (name.starts_with('\0')) name = name.substr(std::min(name.size(), name.find('\0', 1) + 1));
  return name;
}

}  // namespace

Environment Client::withCaptures(const Environment& environment, bool masked) {
  Environment effective = environment;
  std::lock_guard lock(capturedMu);
  if (auto found = captured.find(plainName(environment)); found != captured.end()) {
    if (!effective.Values) effective.Values.emplace();
    for (const auto& [name, value] : found->second.values) {
      (*effective.Values)[name] = masked && value.Secret ? std::string(kRedacted) : value.Value;
    }
  }
  return effective;
}

Expected<std::string> Client::Preview(const Request& request, const Environment& environment,
                                      const Authentication& authentication) {
  if (authentication.Mode == "oauth2") {
    // The token is never shown: only where it goes.
    OAuthSettings settings = TRY(oauthSettings(request));
    bool query = settings.Placement == "query";
    Authentication shown{.Mode = query ? "query" : "bearer",
                         .Name = !query                       ? ""
                                 : settings.QueryName.empty() ? "access_token"
                                                              : settings.QueryName,
                         .Secret = std::string(kRedacted)};
    return preview(request, withCaptures(environment, true), shown, uploads, credentials);
  }
  return preview(request, withCaptures(environment, true), authentication, uploads, credentials);
}

Expected<void> Client::RenameVariable(std::string_view targetSpace, std::string_view from,
                                      std::string_view to) {
  // The names are checked before any store is looked up or opened.
  TRY(checkVariableRename(from, to));
  Client* target = TRY(space(targetSpace));
  return target->mirrored([&] { return target->db->renameVariable(from, to); });
}

namespace {

// The collection of a saved request's full name; empty outside one.
std::string_view collectionOf(std::string_view name) {
  std::size_t slash = name.find('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

}  // namespace

Expected<OAuthSettings> Client::oauthSettings(const Request& request) {
  if (request.OAuth) return *request.OAuth;
  if (std::string_view collection = collectionOf(request.Name); !collection.empty()) {
    if (auto shared = TRY(CollectionOAuth(collection))) return *shared;
  }
  return fail("Set up OAuth 2.0 for this request or its collection");
}

Expected<bool> Client::signsIn(const Request& request) {
  if (request.OAuth) return true;
  std::string_view collection = collectionOf(request.Name);
  return !collection.empty() && TRY(CollectionOAuth(collection)).has_value();
}

Expected<ServerAnswer> Client::authorizationServer(const CallContext& call, HttpRequest http) {
  ParsedUrl url = TRY(parseUrl(http.url));
  ExecutionSources reach = sources();
  auto roots = reach.trustedRoots(url.origin());
  std::optional<ClientIdentity> identity;
  if (url.scheme == "https") identity = TRY(reach.clientIdentity(url.origin()));
  auto proxy = TRY(reach.proxy(url));
  SendOptions options{Redirects::Stay, nullptr, roots.get(), identity ? &*identity : nullptr,
                      proxy ? &*proxy : nullptr};
  CallContext exchange(call, std::chrono::seconds(30));
  auto sent = send(std::move(http), options, exchange, downloads);
  if (!sent) return fail(explainTransport(std::move(sent).error()));
  releaseResponse(downloads, sent->DownloadID);
  if (sent->Truncated) return fail("The authorization server's answer is too large");
  long status = 0;
  std::from_chars(sent->Status.data(), sent->Status.data() + sent->Status.size(), status);
  return ServerAnswer{status, std::move(sent->Body)};
}

Expected<OAuthState> Client::OAuthStatus(const CallContext& call, const Request& request,
                                         const Environment& environment) {
  return oauth->state(call, TRY(oauthSettings(request)), withCaptures(environment, false));
}

Expected<OAuthFlow> Client::StartOAuth(const CallContext& call, const Request& request,
                                       const Environment& environment,
                                       const Authentication& authentication, std::string_view input,
                                       bool browse) {
  return oauth->start(call, TRY(oauthSettings(request)), withCaptures(environment, false),
                      authentication.Secret, input, browse);
}

Expected<OAuthState> Client::RefreshOAuth(const CallContext& call, const Request& request,
                                          const Environment& environment,
                                          const Authentication& authentication) {
  return oauth->refresh(call, TRY(oauthSettings(request)), withCaptures(environment, false),
                        authentication.Secret);
}

Expected<void> Client::ForgetOAuth(const CallContext& call, const Request& request,
                                   const Environment& environment) {
  return oauth->forget(call, TRY(oauthSettings(request)), withCaptures(environment, false));
}

Expected<void> Client::KeepOAuthSecret(const CallContext& call, const Request& request,
                                       const Environment& environment, std::string_view secret,
                                       bool forget) {
  return oauth->keepSecret(call, TRY(oauthSettings(request)), withCaptures(environment, false),
                           secret, forget);
}

Expected<void> Client::SetCollectionOAuth(std::string_view collection,
                                          const OAuthSettings& settings, bool forget) {
  if (collection.empty() || collection.find('/') != std::string_view::npos) {
    return fail("Choose a collection");
  }
  std::optional<OAuthSettings> kept = forget ? std::nullopt : std::optional(settings);
  if (keptIn.empty()) return db->setCollectionOAuth(collection, kept);
  std::lock_guard lock(folderMu);
  restamp(TRY(writeCollectionOAuth(keptIn, collection, kept, broken)));
  return {};
}

Expected<std::optional<OAuthSettings>> Client::CollectionOAuth(std::string_view collection) {
  if (keptIn.empty()) return db->collectionOAuth(collection);
  return readCollectionOAuth(keptIn, collection);
}

ExecutionSources Client::sources() {
  return {uploads,
          keychain,
          credentials,
          downloads,
          [this](const std::string& environment, const std::string& origin) {
            return std::shared_ptr<CookieJar>(sessionJar(jars, environment, origin));
          },
          [this](const std::string& origin) { return trust.load(origin).value_or(nullptr); },
          [this](const std::string& origin) -> Expected<std::optional<ClientIdentity>> {
            auto chosen = TRY(clientCertificate(origin));
            if (!chosen) return std::nullopt;
            ClientIdentity identity{*chosen, ""};
            if (chosen->Locked) {
              auto passphrase = keychain.read(kClientKeyService, clientKeyAccount(origin));
              if (!passphrase) {
                return fail("No accessible Keychain passphrase for the client certificate of " +
                            origin);
              }
              identity.passphrase = std::move(*passphrase);
            }
            return identity;
          },
          [this](const ParsedUrl& url) -> Expected<std::optional<ProxyChoice>> {
            ProxySettings settings = TRY(proxySettings());
            auto variable = [](const char* name) {
              const char* value = std::getenv(name);
              return std::string(value != nullptr ? value : "");
            };
            auto proxy = proxyFor(
                url, settings, variable,
                settings.Mode.empty() || settings.Mode == "system" ? desktopProxy() : std::nullopt);
            // A development CA trusted for the proxy's own origin vouches for it.
            if (proxy && proxy->url.starts_with("https://")) {
              if (auto parsed = parseUrl(proxy->url)) {
                proxy->roots = trust.load(parsed->origin()).value_or(nullptr);
              }
            }
            if (proxy && !proxy->user.empty()) {
              auto password = keychain.read(kProxyService, quoteText(spaceID));
              if (password) proxy->password = std::move(*password);
            }
            return proxy;
          },
          [this](const CallContext& call, const Request& request, const Environment& environment,
                 const Authentication& authentication,
                 std::string_view rejected) -> Expected<OAuthToken> {
            return oauth->token(call, TRY(oauthSettings(request)), environment,
                                authentication.Secret, rejected);
          }};
}

Expected<ProxySettings> Client::Proxy(std::string_view targetSpace) {
  Client* target = TRY(space(targetSpace));
  return target->proxySettings();
}

Expected<ProxySettings> Client::SetProxy(std::string_view targetSpace, ProxySettings settings,
                                         std::string_view password) {
  Client* target = TRY(space(targetSpace));
  TRY(checkProxySettings(settings));
  settings.URL = std::string(trimSpace(settings.URL));
  // Outside manual mode only the mode survives. Switching to "system", for example, empties User,
  // so the branch below also removes the kept password.
  if (settings.Mode != "manual") settings = ProxySettings{.Mode = settings.Mode};
  std::string account = quoteText(target->spaceID);
  if (settings.Mode == "manual" && !settings.User.empty() && !password.empty()) {
    TRY(keychain.write(kProxyService, account, password));
  } else if (settings.User.empty()) {
    (void)keychain.remove(kProxyService, account);  // there may be none
  }
  // The cached copy changes only once the store has accepted the settings, so a failed write
  // leaves sends on the earlier proxy.
  TRY(target->db->setProxy(settings));
  std::lock_guard lock(target->networkMu);
  target->proxyRead = settings;
  return settings;
}

// The lock is held across the store read, so sends that start together wait for one read instead
// of each making their own. A failed read caches nothing, and the next call tries again.
Expected<ProxySettings> Client::proxySettings() {
  std::lock_guard lock(networkMu);
  if (!proxyRead) proxyRead = TRY(db->proxy());
  return *proxyRead;
}

// Caches the absence of a certificate too: an origin without one gets an entry holding nullopt and
// is not asked for again. If the store read fails, TRY returns before emplace runs, so no entry is
// made.
Expected<std::optional<ClientCertificate>> Client::clientCertificate(std::string_view origin) {
  std::lock_guard lock(networkMu);
  auto read = certificatesRead.find(origin);
  if (read == certificatesRead.end()) {
    read = certificatesRead.emplace(std::string(origin), TRY(db->clientCertificate(origin))).first;
  }
  return read->second;
}

// Reading, writing and removing a passphrase all build the account here; a change to its form
// would orphan the items already in the keychain.
std::string Client::clientKeyAccount(std::string_view origin) const {
  return quoteText(spaceID) + " " + std::string(origin);
}

Expected<std::string> Client::ClientCertificateStatus(std::string_view targetSpace,
                                                      const Request& request,
                                                      const Environment& environment) {
  Client* target = TRY(space(targetSpace));
  auto origin = trustOrigin(environment, request);
  // A request without a usable origin has no certificate to show, so the status is empty rather
  // than an error. SetClientCertificate() does fail in that case.
  if (!origin) return std::string();
  auto chosen = TRY(target->clientCertificate(*origin));
  return chosen ? chosen->Subject + " for " + *origin : std::string();
}

Expected<std::string> Client::SetClientCertificate(std::string_view targetSpace,
                                                   const Request& request,
                                                   const Environment& environment,
                                                   std::string_view passphrase, bool forget) {
  Client* target = TRY(space(targetSpace));
  std::string origin = TRY(trustOrigin(environment, request));
  std::string account = target->clientKeyAccount(origin);
  if (forget) {
    TRY(target->db->forgetClientCertificate(origin));
    {
      std::lock_guard lock(target->networkMu);
      // Stores nullopt instead of erasing the entry, so the next send knows there is no
      // certificate without asking the store.
      target->certificatesRead[origin] = std::nullopt;
    }
    (void)keychain.remove(kClientKeyService, account);  // none was kept without a passphrase
    return std::string();
  }
  // The empty space ID makes the target resolve to itself. Passing targetSpace would make the
  // child look for that space in its own store.
  auto unchanged = [&] { return target->ClientCertificateStatus("", request, environment); };
  ClientCertificate chosen;
  chosen.Certificate = TRY(fileDialogs().openFile("Choose a client certificate for " + origin));
  if (chosen.Certificate.empty()) return unchanged();
  // The second dialog appears only if the first file is neither a PKCS#12 bundle nor a file that
  // holds the private key. Cancelling either dialog leaves the present choice as it was.
  if (!isPkcs12(chosen.Certificate) && !TRY(holdsPrivateKey(chosen.Certificate))) {
    chosen.Key =
        TRY(fileDialogs().openFile("Choose the private key of the certificate for " + origin));
    if (chosen.Key.empty()) return unchanged();
  }
  // Runs before anything is written, so a certificate that fails the check leaves keychain, store
  // and cache untouched.
  chosen.Subject = TRY(checkClientCertificate(chosen, passphrase));
  chosen.Locked = !passphrase.empty();
  if (chosen.Locked) {
    // The passphrase is written before the store record. If the keychain refuses it, no record
    // marked Locked is saved that sends could not unlock.
    TRY(keychain.write(kClientKeyService, account, passphrase));
  } else {
    (void)keychain.remove(kClientKeyService, account);
  }
  TRY(target->db->setClientCertificate(origin, chosen));
  {
    std::lock_guard lock(target->networkMu);
    target->certificatesRead[origin] = chosen;
  }
  return chosen.Subject + " for " + origin;
}

Expected<Request> Client::Save(Request request) {
  TRY(checkChecks(request));
  TRY(checkMessages(request));
  if (keptIn.empty()) return db->save(std::move(request));
  std::lock_guard lock(folderMu);
  // A save changes one request's file.
  Request saved = TRY(db->save(std::move(request)));
  // Saving a request whose file did not read is the user's resolution of it.
  std::erase_if(broken,
                [&](const BrokenFile& file) { return file.path == requestPath(saved.Name); });
  TRY(writeEditBack({.saved = {saved}}));
  return saved;
}

Expected<void> Client::MoveRequest(std::string_view id, std::string_view name) {
  if (keptIn.empty()) return db->moveRequest(id, name);
  std::lock_guard lock(folderMu);
  auto ids = TRY(db->requestIDs());
  auto moving = std::ranges::find(ids, id, &std::pair<std::string, std::string>::second);
  TRY(db->moveRequest(id, name));
  auto moved = TRY(db->request(trimSpace(name)));
  if (moving == ids.end() || !moved) return writeFolderBack();
  std::string was = moving->first;
  // A rename of the file, so that git sees one.
  std::string from = requestPath(was);
  std::string to = requestPath(moved->Name);
  std::error_code error;
  std::filesystem::create_directories((keptIn / to).parent_path(), error);
  if (::rename((keptIn / from).c_str(), (keptIn / to).c_str()) == 0) restamp({from, to});
  return writeEditBack({.saved = {*moved}, .removed = {was}, .renamed = {{was, moved->Name}}});
}

Expected<void> Client::MoveFolder(std::string_view from, std::string_view to) {
  if (keptIn.empty()) return db->moveFolder(from, to);
  std::lock_guard lock(folderMu);
  TRY(db->moveFolder(from, to));
  // One rename of the folder where its new place is free; the whole write
  // then finds its files in place.
  std::string source = std::filesystem::path(requestPath(from)).replace_extension().string();
  std::string target = std::filesystem::path(requestPath(to)).replace_extension().string();
  std::error_code error;
  std::filesystem::create_directories((keptIn / target).parent_path(), error);
  if (!std::filesystem::exists(keptIn / target, error) &&
      ::rename((keptIn / source).c_str(), (keptIn / target).c_str()) == 0) {
    fileStamps = TRY(folderFiles(keptIn));
  }
  return writeFolderBack({{source, target}});
}

Expected<Arrangement> Client::FolderArrangement() {
  if (keptIn.empty()) return Arrangement{};
  TRY(fresh());
  std::lock_guard lock(folderMu);
  auto ids = TRY(db->requestIDs());
  // The folders' files are known from their stamps.
  std::vector<std::filesystem::path> arranged;
  for (const auto& [path, stamp] : fileStamps) {
    std::filesystem::path file(path);
    if (file.filename() == "_folder.yaml") arranged.push_back(file.parent_path());
  }
  return readArrangement(keptIn, {ids.begin(), ids.end()}, arranged);
}

Expected<void> Client::SetFolderArrangement(const Arrangement& arrangement) {
  if (keptIn.empty()) return fail("This space is not kept in a folder");
  std::lock_guard lock(folderMu);
  restamp(TRY(writeArrangement(keptIn, arrangement, TRY(db->requestIDs()), broken)));
  return {};
}

void Client::restamp(const ChangedFiles& files) {
  if (!files.empty()) ++folderVersion;
  for (const std::string& path : files) {
    if (auto stamp = fileStamp(keptIn / path)) {
      fileStamps[path] = std::move(*stamp);
    } else {
      fileStamps.erase(path);
    }
  }
}

Expected<void> Client::writeFolderBack(const Renames& renames) {
  restamp(TRY(writeFolder(keptIn, TRY(db->library()), TRY(db->environments()), broken, renames)));
  return {};
}

Expected<void> Client::writeEditBack(const FolderEdit& edit) {
  NamesUnder names = [&](std::string_view folder) { return db->namesUnder(folder); };
  restamp(TRY(writeEdit(keptIn, edit, names, broken)));
  return {};
}

namespace {

// What the index held for a file that does not read now, if anything.
void keepHeld(const BrokenFile& file, const std::vector<Request>& held,
              const std::vector<Environment>& heldEnvironments, FolderLibrary& read) {
  if (auto name = requestNameOf(file.path)) {
    auto kept = std::ranges::find(held, *name, &Request::Name);
    if (kept != held.end()) read.requests.push_back(*kept);
  } else if (auto environment = environmentNameOf(file.path)) {
    auto kept = std::ranges::find(heldEnvironments, *environment, &Environment::Name);
    if (kept != heldEnvironments.end()) read.environments.push_back(*kept);
  }
}

// Values kept on this machine only (sensitive ones, left empty in the
// files) stay as the index held them.
void keepLocalValues(std::vector<Environment>& read, const std::vector<Environment>& held) {
  for (Environment& environment : read) {
    auto kept = std::ranges::find(held, environment.Name, &Environment::Name);
    if (kept == held.end() || !kept->Values || !environment.Values) continue;
    for (auto& [name, value] : *environment.Values) {
      if (value.empty() && isSensitiveName(name) && kept->Values->contains(name)) {
        value = kept->Values->at(name);
      }
    }
  }
}

}  // namespace

// The folder's files as the index: what a pull or an editor changed comes
// in; values kept on this machine only stay; a file that does not read
// keeps the request the index held under its name.
Expected<void> Client::readFolderBack(std::optional<FolderFiles> stamps) {
  // Stamped before reading, so that a change while it reads is seen next time.
  if (!stamps) stamps = TRY(folderFiles(keptIn));
  FolderLibrary read = TRY(readFolder(keptIn));
  std::vector<Request> held = TRY(db->library());
  std::vector<Environment> heldEnvironments = TRY(db->environments());
  for (const BrokenFile& file : read.broken) keepHeld(file, held, heldEnvironments, read);
  keepLocalValues(read.environments, heldEnvironments);
  std::ranges::sort(read.requests, {}, &Request::Name);
  std::ranges::sort(held, {}, &Request::Name);
  if (read.requests != held || read.environments != heldEnvironments) {
    TRY(db->replaceAll(read.requests, read.environments));
  }
  broken = std::move(read.broken);
  fileStamps = std::move(*stamps);
  ++folderVersion;
  return db->setSetting(kFolderStamp,
                        broken.empty() ? std::optional(toJson(stampOf(fileStamps))) : std::nullopt);
}

Expected<void> Client::readChanged(const std::set<std::string, std::less<>>& paths) {
  FolderLibrary read;
  std::vector<std::string> gone;
  std::vector<std::string> goneEnvironments;
  std::vector<BrokenFile> failed;
  for (const std::string& path : paths) {
    std::erase_if(broken, [&](const BrokenFile& file) { return file.path == path; });
    // Gone from the index (the file removed, or no longer a request's),
    // read into it, or left as it was with the file noted.
    auto take = [&](auto readFile, auto& into, std::vector<std::string>& went, std::string name) {
      auto one = readFile();
      if (!one) {
        failed.push_back({path, one.error().message()});
      } else if (!*one) {
        went.push_back(std::move(name));
      } else {
        into.push_back(std::move(**one));
      }
    };
    bool present = fileStamp(keptIn / path).has_value();
    if (auto name = requestNameOf(path)) {
      take(
          [&]() -> Expected<std::optional<Request>> {
            if (!present) return std::nullopt;
            return readRequestFile(keptIn, path);
          },
          read.requests, gone, *name);
    } else if (auto environment = environmentNameOf(path)) {
      take(
          [&]() -> Expected<std::optional<Environment>> {
            if (!present) return std::nullopt;
            return TRY(readEnvironmentFile(keptIn, path));
          },
          read.environments, goneEnvironments, *environment);
    }
  }
  std::vector<Environment> heldEnvironments = TRY(db->environments());
  keepLocalValues(read.environments, heldEnvironments);
  TRY(db->replaceSome(read.requests, gone, read.environments, goneEnvironments));
  broken.insert(broken.end(), failed.begin(), failed.end());
  restamp({paths.begin(), paths.end()});
  return {};
}

Expected<bool> Client::fresh() {
  if (!folderWatch || !folderWatch->changed()) return false;
  std::lock_guard lock(folderMu);
  FolderWatch::Changes changes = folderWatch->take();
  // A folder's path stands for every file known or found under it.
  std::set<std::string, std::less<>> paths;
  for (const std::string& path : changes.paths) {
    if (!path.ends_with('/')) {
      if (path.ends_with(".yaml")) paths.insert(path);
      continue;
    }
    for (auto known = fileStamps.lower_bound(path);
         known != fileStamps.end() && known->first.starts_with(path); ++known) {
      paths.insert(known->first);
    }
    for (auto& [found, stamp] : TRY(folderFiles(keptIn, path))) paths.insert(found);
  }
  // The program's own writes, and files as they were, are no change.
  std::erase_if(paths, [&](const std::string& path) {
    auto known = fileStamps.find(path);
    std::optional<std::string> now = fileStamp(keptIn / path);
    return known == fileStamps.end() ? !now : now == known->second;
  });
  if (!changes.everything && paths.empty()) return false;
  // Many files at once (a checkout) or the folder's format: read it whole.
  if (changes.everything || paths.size() > 256 || paths.contains("vantrel.yaml")) {
    TRY(readFolderBack());
  } else {
    TRY(readChanged(paths));
  }
  return true;
}

// A current index is taken as it is; a stale one is read again, and
// remembered as current where every file read.
Expected<void> Client::openFolder() {
  FolderFiles stamps = TRY(folderFiles(keptIn));
  if (TRY(db->setting(kFolderStamp)) == toJson(stampOf(stamps))) {
    fileStamps = std::move(stamps);
    return {};
  }
  return readFolderBack(std::move(stamps));
}

Expected<void> Client::keepInFolder(const std::filesystem::path& chosen, bool existing) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(chosen, error);
  if (error) return fail("Cannot find the folder " + chosen.string());
  keptIn = absolute.lexically_normal();
  std::lock_guard lock(folderMu);
  if (!existing) TRY(writeFolderBack());
  TRY(readFolderBack());
  folderWatch = TRY(FolderWatch::start(keptIn));
  return db->setFolder(keptIn.string());
}

Expected<Result> Client::Execute(const CallContext& call, const Request& request,
                                 const Environment& environment,
                                 const Authentication& authentication) {
  std::vector<std::string> chain;
  return executeChecked(call, request, environment, VaultVariables::Refused, Sessions::Off,
                        authentication, chain);
}

Expected<Result> Client::ExecuteWithVault(const CallContext& call, const Request& request,
                                          const Environment& environment,
                                          const Authentication& authentication,
                                          const Watchers& watch) {
  std::vector<std::string> chain;
  return executeChecked(call, request, environment, VaultVariables::Allowed, Sessions::Off,
                        authentication, chain, watch);
}

Expected<Result> Client::ExecuteSession(const CallContext& call, std::string_view targetSpace,
                                        const Request& request, const Environment& environment,
                                        const Authentication& authentication, bool vault,
                                        const Watchers& watch) {
  Client* target = TRY(space(targetSpace));
  std::vector<std::string> chain;
  return target->executeChecked(call, request, qualifiedEnvironment(targetSpace, environment),
                                vault ? VaultVariables::Allowed : VaultVariables::Refused,
                                Sessions::On, authentication, chain, watch);
}

// An event stream as it arrives for one call of the page, or the log of
// its WebSocket and the way into it.
struct Client::LiveStream {
  static constexpr std::size_t kKept = 10'000;
  std::mutex mutex;
  std::deque<ServerEvent> events;  // the last kKept
  std::int64_t total = 0;
  std::atomic<bool> stop = false;
  bool decided = false;
  bool active = false;
  EventStreamParser parser;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  SocketControl socket;
  std::deque<SocketMessage> messages;  // the last kKept
  std::int64_t messageTotal = 0;
  bool ended = false;  // the call has ended: its log waits for one last read

  // The body observer: false once the page asked to stop.
  bool take(const std::vector<HttpHeader>& headers, std::string_view bytes) {
    std::lock_guard lock(mutex);
    if (!decided) {
      decided = true;
      active = answersEventStream(headers);
    }
    if (!active) return true;
    parser.feed(bytes, [&](const ServerEvent& event, std::string_view) {
      ServerEvent& kept = events.emplace_back(event);
      kept.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
      if (events.size() > kKept) events.pop_front();
      ++total;
    });
    return !stop;
  }

  void keep(const SocketMessage& message) {
    std::lock_guard lock(mutex);
    messages.push_back(message);
    if (messages.size() > kKept) messages.pop_front();
    ++messageTotal;
  }
};

namespace {

// Up to kEventPageLimit of the last `kept` of `total` items, from the `from`th on.
template <class Item>
std::int64_t pageOf(const std::deque<Item>& kept, std::int64_t total, std::int64_t from,
                    std::vector<Item>& out) {
  std::int64_t first = total - static_cast<std::int64_t>(kept.size());
  std::int64_t start = std::max(from, first);
  for (std::int64_t n = start; n < total && static_cast<std::int64_t>(out.size()) < kEventPageLimit;
       ++n) {
    out.push_back(kept[static_cast<std::size_t>(n - first)]);
  }
  return start;
}

}  // namespace

EventPage Client::LiveEvents(std::string_view callID, std::int64_t from) {
  EventPage page;
  auto stream = live.load(callID);
  if (!stream) return page;
  LiveStream& arriving = **stream;
  std::lock_guard lock(arriving.mutex);
  page.Total = arriving.total;
  page.First = pageOf(arriving.events, arriving.total, from, page.Events);
  return page;
}

bool Client::StopStream(std::string_view callID) {
  auto stream = live.load(callID);
  if (!stream) return false;
  (*stream)->stop = true;
  if ((*stream)->socket.open()) (void)(*stream)->socket.send({Outgoing::Kind::Close});
  return true;
}

SocketPage Client::LiveMessages(std::string_view callID, std::int64_t from) {
  SocketPage page;
  auto stream = live.load(callID);
  if (!stream) return page;
  LiveStream& open = **stream;
  page.Open = open.socket.open();
  std::lock_guard lock(open.mutex);
  page.Total = open.messageTotal;
  page.First = pageOf(open.messages, open.messageTotal, from, page.Messages);
  if (open.ended && page.First + static_cast<std::int64_t>(page.Messages.size()) >= page.Total) {
    live.erase(callID);
  }
  return page;
}

void Client::endStream(const std::string& callID, LiveStream& stream) {
  {
    std::lock_guard lock(stream.mutex);
    stream.ended = stream.messageTotal > 0;
  }
  if (!stream.ended) {
    live.erase(callID);
    return;
  }
  // A page that never reads again leaves at most a few logs behind.
  std::lock_guard lock(endedMu);
  endedSockets.push_back(callID);
  if (endedSockets.size() > kEndedSockets) {
    live.erase(endedSockets.front());
    endedSockets.pop_front();
  }
}

Expected<std::shared_ptr<Client::LiveStream>> Client::openSocket(std::string_view callID) {
  auto stream = live.load(callID);
  if (!stream || !(*stream)->socket.open()) return fail("The WebSocket is not open");
  return *stream;
}

Expected<void> Client::SendMessage(std::string_view callID, std::string_view kind,
                                   std::string_view text) {
  auto stream = TRY(openSocket(callID));
  Outgoing message = draftMessage({std::string(kind), std::string(text)});
  if (kind == "binary") {
    auto bytes = base64Decode(text);
    if (!bytes) return fail("Binary messages are given in Base64");
    message = {Outgoing::Kind::Binary, std::move(*bytes)};
  } else if (kind == "ping") {
    message.kind = Outgoing::Kind::Ping;
  } else if (kind != "text" && kind != "json") {
    return fail("Unknown message kind " + std::string(kind));
  }
  return stream->socket.send(std::move(message));
}

Expected<void> Client::SendFile(std::string_view callID, std::string_view attachmentID) {
  auto stream = TRY(openSocket(callID));
  auto selection = uploads.load(attachmentID);
  if (!selection) return fail("Reselect the file");
  auto bytes = readSelection(*selection, kMaxSocketMessageBytes);
  if (!bytes) {
    return fail(bytes.error() == OpenFailure::Changed ? "File changed. Reselect it"
                                                      : "Reselect the file");
  }
  return stream->socket.send({Outgoing::Kind::Binary, std::move(*bytes)});
}

Expected<void> Client::CloseSocket(std::string_view callID, std::int64_t code,
                                   std::string_view reason) {
  // The codes an endpoint may send (RFC 6455, section 7.4).
  if (code != 1000 && (code < 3000 || code > 4999) &&
      !(code >= 1001 && code <= 1014 && code != 1004 && code != 1005 && code != 1006)) {
    return fail("Choose a close code of 1000, 1001 to 1014, or 3000 to 4999");
  }
  if (reason.size() > 123) return fail("A close reason takes at most 123 bytes");
  auto stream = TRY(openSocket(callID));
  return stream->socket.send(
      {Outgoing::Kind::Close, std::string(reason), static_cast<std::uint16_t>(code)});
}

Expected<Result> Client::executeChecked(const CallContext& call, const Request& request,
                                        const Environment& environment, VaultVariables vault,
                                        Sessions sessions, const Authentication& authentication,
                                        std::vector<std::string>& chain, const Watchers& watch) {
  if (request.Requires && !request.Requires->empty()) {
    TRY(runRequirements(call, request, environment, vault, sessions, authentication, chain));
  }
  ExecutionSources reach = sources();
  reach.onBody = watch.onBody;
  reach.socket = watch.socket;
  reach.onSocketMessage = watch.onSocketMessage;
  // A call of the page shows an event stream while it arrives.
  std::shared_ptr<LiveStream> stream;
  if (watch.empty() && !call.name().empty()) {
    stream = std::make_shared<LiveStream>();
    live.store(call.name(), stream);
    reach.onBody = [stream](long, const std::vector<HttpHeader>& headers, std::string_view bytes) {
      return stream->take(headers, bytes);
    };
    reach.socket = &stream->socket;
    reach.onSocketMessage = [stream](const SocketMessage& message, std::string_view) {
      stream->keep(message);
    };
  }
  auto sent = execute(call, withCaptures(environment, false), vault, sessions, request,
                      authentication, reach);
  if (stream) endStream(call.name(), *stream);
  Result result = TRY(std::move(sent));
  if (result.Captured) {
    std::lock_guard lock(capturedMu);
    Captured& kept = captured[std::string(plainName(environment))];
    if (!request.Name.empty()) kept.ran.insert(request.Name);
    for (CapturedValue& value : *result.Captured) {
      if (!value.Message.empty()) continue;
      kept.values[value.Name] = value;
      if (value.Secret) value.Value = std::string(kRedacted);
    }
  }
  return result;
}

Expected<void> Client::runRequirements(const CallContext& call, const Request& request,
                                       const Environment& environment, VaultVariables vault,
                                       Sessions sessions, const Authentication& authentication,
                                       std::vector<std::string>& chain) {
  if (!request.Name.empty()) chain.push_back(request.Name);
  for (const std::string& name : *request.Requires) {
    if (trimSpace(name).empty()) continue;  // a row not filled in yet
    if (std::ranges::find(chain, name) != chain.end()) {
      std::string cycle;
      for (const std::string& step : chain) cycle += step + " \u2192 ";
      return fail("Required requests run in a circle: " + cycle + name);
    }
    auto saved = TRY(db->request(name));
    if (!saved) return fail("The required request " + name + " is not saved");
    {
      // Run once, and again only when what it captures is missing.
      std::lock_guard lock(capturedMu);
      auto found = captured.find(plainName(environment));
      if (found != captured.end() && found->second.ran.contains(name) &&
          std::ranges::all_of(saved->Captures.value_or(std::vector<Capture>{}),
                              [&](const Capture& capture) {
                                return found->second.values.contains(capture.Name);
                              })) {
        continue;
      }
    }
    // A collection's credential serves its requests; other modes are the
    // dependent request's own, and a request with a sign-in signs in.
    Authentication own;
    own.Mode = authentication.Mode == "inherit" ? "inherit"
               : TRY(signsIn(*saved))           ? "oauth2"
                                                : "none";
    if (saved->Requires && !saved->Requires->empty()) {
      TRY(runRequirements(call, *saved, environment, vault, sessions, own, chain));
      saved->Requires.reset();
    }
    auto result = executeChecked(call, *saved, environment, vault, sessions, own, chain);
    if (!result) {
      return fail(Error::wrap("The required request " + name + " failed: ", result.error()));
    }
    if (!checksPassed(*result)) return fail("The required request " + name + " failed its checks");
    if (!result->Captured) {
      std::lock_guard lock(capturedMu);
      captured[std::string(plainName(environment))].ran.insert(name);
    }
  }
  if (!request.Name.empty()) chain.pop_back();
  return {};
}

Expected<std::vector<std::string>> Client::SessionCookies(std::string_view targetSpace,
                                                          const Request& request,
                                                          const Environment& environment,
                                                          bool clear) {
  Client* target = TRY(space(targetSpace));
  Environment qualified = qualifiedEnvironment(targetSpace, environment);
  std::string url = TRY(resolveURL(qualified.Values, request));
  auto parsed = parseUrl(trimSpace(url));
  if (!parsed || parsed->host.empty() || parsed->hasUserInfo || !parsed->overHttp()) {
    return fail("Enter an HTTP or HTTPS URL first");
  }
  JarKey key{qualified.Name, parsed->origin()};
  if (clear) {
    target->jars.erase(key);
    return std::vector<std::string>{};
  }
  auto jar = target->jars.load(key);
  if (!jar) return std::vector<std::string>{};
  return (*jar)->names(trimSpace(url));
}

Expected<std::string> Client::TrustStatus(std::string_view targetSpace, const Request& request,
                                          const Environment& environment) {
  Client* target = TRY(space(targetSpace));
  return trustStatus(target->trust, environment, request);
}

Expected<std::string> Client::ExportSelection(const CallContext& call, std::string_view targetSpace,
                                              const std::vector<std::string>& requestIDs,
                                              const std::vector<std::string>& environmentNames,
                                              bool asText, bool httpie,
                                              std::string_view defaultEnvironment) {
  Client* target = TRY(space(targetSpace));
  // The text is built before the dialog opens, so a bad selection fails before the user has picked
  // a file.
  std::string text =
      TRY(exportSelection(*target->db, requestIDs, environmentNames, httpie, defaultEnvironment));
  if (asText) return text;
  std::string path = TRY(fileDialogs().saveFile(httpie ? kWorkspaceFileName : kBackupFileName));
  // The empty string reports a cancelled dialog and "saved" a written file, so the caller can tell
  // them apart.
  if (path.empty()) return std::string();
  TRY(saveBytes(text, call, path));
  return std::string("saved");
}

Expected<void> Client::OpenWindow(std::string_view targetSpace) {
  auto spaces = TRY(Spaces());
  // Spaces() includes the empty ID, so the personal space passes this check as well.
  if (!spaces.contains(std::string(targetSpace))) return fail("Unknown space");
  // Loaded once into a local, so the pointer tested for null is the one used even if the shell
  // sets it meanwhile.
  Windows* shell = windows.load();
  if (shell == nullptr) return fail("This shell cannot open windows");
  return shell->open("/?temporary=" + escapeQueryComponent(targetSpace));
}

Dialogs& Client::fileDialogs() {
  static NoDialogs none;
  return dialogs != nullptr ? *dialogs : none;
}

Expected<std::optional<Attachment>> Client::ChooseFile() {
  std::string path = TRY(fileDialogs().openFile("Choose upload"));
  if (path.empty()) return std::optional<Attachment>();
  return std::optional<Attachment>(TRY(selectFile(uploads, path)));
}

Expected<bool> Client::Backup(const CallContext& call) {
  // Taken before the dialog opens, so the archive holds the library as it was then, whatever is
  // changed while the user picks a file.
  std::string bytes = TRY(db->backupBytes());
  std::string path = TRY(fileDialogs().saveFile(kBackupFileName));
  if (path.empty()) return false;
  TRY(saveBytes(bytes, call, path));
  return true;
}

// Hands out shared ownership: a response released while a save dialog is open stays alive until
// that caller is done with it.
Expected<std::shared_ptr<HeldResponse>> Client::heldResponse(std::string_view id) {
  auto held = downloads.load(id);
  if (!held) return fail(kResponseGone);
  return std::move(*held);
}

Expected<bool> Client::Download(const CallContext& call, std::string_view id) {
  std::shared_ptr<HeldResponse> held = TRY(heldResponse(id));
  std::string path = TRY(fileDialogs().saveFile(held->name()));
  if (path.empty()) return false;
  TRY(save(*held, call, path));
  return true;
}

Expected<std::string> Client::SetTrust(std::string_view targetSpace, const Request& request,
                                       const Environment& environment, bool forget) {
  Client* target = TRY(space(targetSpace));
  std::string origin = TRY(trustOrigin(environment, request));
  if (forget) {
    target->trust.erase(origin);
    return std::string();
  }
  std::string path =
      TRY(fileDialogs().openFile("Trust a development CA for " + origin + " until quit"));
  // Cancelling reports the trust that already stands, so an authority added earlier is kept.
  if (path.empty()) return trustStatus(target->trust, environment, request);
  // The limit is 2 * 1024 * 1024 = 2,097,152 bytes, which is the 2 MiB the message names.
  std::string content =
      TRY(readCappedFile(path, kMaxCertificateBytes, "Choose a PEM certificate under 2 MiB"));
  TRY(trustCA(target->trust, origin, content));
  return origin;
}

Environment qualifiedEnvironment(std::string_view targetSpace, Environment environment) {
  if (!targetSpace.empty()) {
    // Built by count because std::string("\0") would stop at the terminator and be empty. With it,
    // "dev" in space "s1" becomes NUL, s1, NUL, dev.
    std::string nul(1, '\0');
    environment.Name = nul + std::string(targetSpace) + nul + environment.Name;
  }
  return environment;
}

// Drops both viewer forms along with the response. A WholeBody shares ownership of its response,
// so one left in the map would keep the body in memory. The keys must match those made in
// wholeBody().
void Client::ReleaseResponse(std::string_view id) {
  releaseResponse(downloads, id);
  bodies.erase(std::string(id) + "/raw");
  bodies.erase(std::string(id) + "/pretty");
}

// Finds or makes the viewer state for one form, under a key such as "d1/pretty". The response is
// looked up first, so an ID no longer held fails here. Two threads may both miss and build a
// WholeBody, but loadOrStore() keeps one and returns it to both, so they share the same
// preparation.
Expected<std::shared_ptr<WholeBody>> Client::wholeBody(std::string_view id, bool pretty) {
  std::shared_ptr<HeldResponse> held = TRY(heldResponse(id));
  std::string key = std::string(id) + (pretty ? "/pretty" : "/raw");
  if (auto body = bodies.load(key)) return *body;
  return bodies.loadOrStore(key, std::make_shared<WholeBody>(std::move(held), pretty)).first;
}

Expected<BodyProgress> Client::PrepareBody(const CallContext& call, std::string_view id,
                                           bool pretty) {
  return TRY(wholeBody(id, pretty))->prepare(call);
}

Expected<BodyRows> Client::BodyRowsOf(std::string_view id, bool pretty, std::int64_t first,
                                      std::int64_t count) {
  return TRY(wholeBody(id, pretty))->rows(first, count);
}

Expected<std::int64_t> Client::BodyLineRow(std::string_view id, bool pretty, std::int64_t line) {
  return TRY(wholeBody(id, pretty))->rowOfLine(line);
}

Expected<BodySearch> Client::SearchBody(const CallContext& call, std::string_view id, bool pretty,
                                        const SearchOptions& options, std::int64_t from,
                                        std::int64_t limit) {
  return TRY(wholeBody(id, pretty))->search(call, options, from, limit);
}

// Works on the held response directly, not through wholeBody(), so it needs no earlier
// PrepareBody().
Expected<FilterResult> Client::FilterBody(const CallContext& call, std::string_view id,
                                          std::string_view expression) {
  return filterBody(call, *TRY(heldResponse(id)), expression);
}

Expected<std::string> Client::ReadResponse(std::string_view id, std::int64_t offset,
                                           std::int64_t length) {
  return readRange(*TRY(heldResponse(id)), offset, length);
}

Expected<std::map<std::string, std::string>> Client::Spaces() {
  auto spaces = TRY(db->spaces());
  // emplace() leaves an existing entry alone, so this adds the empty ID only if the table has
  // none.
  spaces.emplace("", "Personal");
  return spaces;
}

Expected<std::map<std::string, std::string>> Client::FolderSpaces() {
  // Read from this store, where each is recorded: no space is opened for it.
  std::map<std::string, std::string> kept;
  for (const auto& [id, name] : TRY(Spaces())) {
    if (id.empty()) continue;
    if (std::string path = TRY(db->folder(id)); !path.empty()) kept[id] = std::move(path);
  }
  return kept;
}

Expected<std::string> Client::openFolderSpace(const std::filesystem::path& chosen,
                                              std::optional<std::string> name) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(chosen, error).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  if (!std::filesystem::exists(folder / "vantrel.yaml", error)) {
    return fail(chosen.string() + " is not a Vantrel folder: it has no vantrel.yaml");
  }
  for (const auto& [id, path] : TRY(FolderSpaces())) {
    if (path == folder.string()) return id;
  }
  std::string id = TRY(NameSpace("", name.value_or(folder.filename().string())));
  TRY(keepSpaceInFolder(id, folder, true));
  return id;
}

Expected<void> Client::keepSpaceInFolder(std::string_view id, const std::filesystem::path& folder,
                                         bool existing) {
  Client* kept = TRY(space(id));
  TRY(kept->keepInFolder(folder, existing));
  return db->setFolder(kept->folderPath().string(), id);
}

Expected<void> checkNewFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_empty(folder, error)) {
    return fail("The folder " + folder.string() + " is not empty: choose a new or an empty one");
  }
  return {};
}

Expected<std::string> Client::NewFolderSpace(std::string_view name) {
  if (trimSpace(name).empty()) return fail("Enter a space name");
  std::string folder =
      TRY(fileDialogs().chooseFolder("Keep " + std::string(name) + " in a folder"));
  if (folder.empty()) return std::string();
  TRY(checkNewFolder(folder));
  std::string id = TRY(NameSpace("", name));
  TRY(keepSpaceInFolder(id, folder, false));
  return id;
}

Expected<std::string> Client::OpenFolderSpace() {
  std::string folder = TRY(fileDialogs().chooseFolder("Open a folder kept by Vantrel"));
  if (folder.empty()) return std::string();
  return openFolderSpace(folder, std::nullopt);
}

Expected<std::string> Client::NameSpace(std::string_view id, std::string_view name) {
  return db->nameSpace(id, name);
}

Expected<Client*> Client::space(std::string_view id) {
  if (id.empty()) return this;
  std::lock_guard lock(spaceMu);
  if (auto cached = children.find(std::string(id)); cached != children.end()) {
    return cached->second.get();
  }
  // The ID becomes a folder name: one plain path element inside "spaces".
  if (id.find_first_of("/.") != std::string_view::npos || id.find('\0') != std::string_view::npos ||
      !TRY(db->hasSpace(id))) {
    return fail("Unknown space");
  }
  auto child = TRY(openClient(dir / "spaces" / id, keychain, std::string(id)));
  child->dialogs = dialogs;
  std::string kept = TRY(child->db->folder());
  // An index lost or made anew finds its folder in the personal store.
  if (kept.empty()) kept = TRY(db->folder(id));
  if (!kept.empty()) {
    child->keptIn = kept;
    TRY(child->openFolder());
    child->folderWatch = TRY(FolderWatch::start(child->keptIn));
  }
  Client* opened = child.get();
  children.emplace(std::string(id), std::move(child));
  return opened;
}

void shutdown(Client& client) {
  for (auto& [id, child] : client.children) shutdown(*child);
  // The folder's files as this process leaves them, so that the next one
  // takes the index as current; where this fails, it reads the folder again.
  if (!client.keptIn.empty()) {
    client.folderWatch.reset();
    (void)client.db->setSetting(
        Client::kFolderStamp,
        client.broken.empty() ? std::optional(toJson(stampOf(client.fileStamps))) : std::nullopt);
  }
  client.db->close();
}

Expected<std::filesystem::path> userConfigDirectory() {
  // A relative path is invalid by the XDG base directory rules, and ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    std::filesystem::path path(config);
    if (path.is_absolute()) return path;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::filesystem::path(home) / ".config";
}

}  // namespace vantrel
