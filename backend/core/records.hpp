// The records that cross the bridge and live in the stores, with their
// stored JSON form: members in the order of the schemas below, every member
// always written, null for an absent record, list or map.
//
// An absent list (std::nullopt, written null) and a present empty one
// (written []) are different values, so lists that may be absent are
// optional vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record_schema.hpp"

namespace vantrel {

// A file chosen by the user; ID keys the chosen-file registry and resolves
// only in the process that made it.
struct Attachment {
  std::string ID;
  std::string Name;
  std::int64_t Size = 0;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One row of a URL-encoded or multipart form.
struct FormField {
  bool FileText = false;
  std::string Name;
  std::string Value;
  bool Disabled = false;
  std::optional<Attachment> File;
  // A multipart part's media type, when one was given; written only then.
  std::string ContentType;

  friend bool operator==(const FormField&, const FormField&) = default;
};

// Structured body; absent, or Mode "" or "text", means Request::Body is the body.
struct Payload {
  std::string Format;
  std::string Query;
  std::string Variables;
  std::string Operation;
  std::string Mode;
  std::optional<std::vector<FormField>> Form;
  std::optional<std::vector<FormField>> Multipart;
  std::optional<Attachment> Binary;

  friend bool operator==(const Payload&, const Payload&) = default;
};

// A switched-off query or header row and its place among all rows.
struct DisabledRow {
  std::int64_t Position = 0;
  std::string Raw;

  friend bool operator==(const DisabledRow&, const DisabledRow&) = default;
};

struct Fields {
  std::optional<TextMap> Path;
  std::optional<std::vector<DisabledRow>> Query;
  std::optional<std::vector<DisabledRow>> Headers;

  friend bool operator==(const Fields&, const Fields&) = default;
};

// A condition on the answer, checked after each exchange: the value the
// source finds (Argument names a header, a cookie, an expression...) is
// tested by the predicate against Value, a template expanded like the URL.
struct Check {
  std::string Source;
  std::string Argument;
  std::string Predicate;
  std::string Value;
  bool Disabled = false;

  friend bool operator==(const Check&, const Check&) = default;
};

// A value taken from the answer as the variable Name for what runs next;
// a secret one is kept in memory only and shown as REDACTED.
struct Capture {
  std::string Name;
  std::string Source;
  std::string Argument;
  bool Secret = false;

  friend bool operator==(const Capture&, const Capture&) = default;
};

// A message kept with a WebSocket request, to send once it is open:
// Kind "text", or "json" (its Text expanded like the URL before sending).
struct MessageDraft {
  std::string Kind;
  std::string Text;

  friend bool operator==(const MessageDraft&, const MessageDraft&) = default;
};

// How a request or a collection signs in with OAuth 2.0, kept with it;
// templates are allowed in every field. The client secret and the tokens
// are kept in the keychain, never here.
struct OAuthSettings {
  // "authorization_code" (also ""), "client_credentials", "device_code",
  // "refresh_token" or the legacy "password".
  std::string Grant;
  // Where discovery fills the endpoints left empty from.
  std::string Issuer;
  std::string AuthorizationURL;
  std::string TokenURL;
  std::string DeviceURL;
  std::string ClientID;
  std::string Scopes;  // separated by spaces
  std::string Audience;
  std::string Resource;
  // More parameters for the authorization and token requests.
  std::optional<TextMap> Parameters;
  std::string ClientAuthentication;  // "basic" (also "") or "body"
  std::string Placement;             // "header" (also "") or "query"
  std::string QueryName;             // the query parameter; "access_token" when empty
  std::int64_t RedirectPort = 0;     // the loopback redirect's port; 0 for any free one
  std::string Username;              // the password grant's user

  friend bool operator==(const OAuthSettings&, const OAuthSettings&) = default;
};

struct Request {
  std::string Notes;
  bool Favorite = false;
  std::int64_t TimeoutSeconds = 0;
  bool FollowRedirects = false;
  std::optional<vantrel::Payload> Payload;
  std::optional<vantrel::Fields> Fields;
  std::string ID;
  std::string Name;
  std::string Method;
  std::string URL;
  std::string Headers;
  std::string Body;
  // "" lets the client choose (HTTP/2 where TLS offers it), "1.1" keeps to
  // HTTP/1.1, "2-prior-knowledge" speaks HTTP/2 from the first byte, also
  // without TLS.
  std::string HTTPVersion;
  std::optional<std::vector<Check>> Checks;
  std::optional<std::vector<Capture>> Captures;
  // Full names of requests that run first when what they capture is missing.
  std::optional<std::vector<std::string>> Requires;
  // A WebSocket request's drafts.
  std::optional<std::vector<MessageDraft>> Messages;
  std::optional<OAuthSettings> OAuth;

  friend bool operator==(const Request&, const Request&) = default;
};

struct Environment {
  std::string Name;
  std::optional<TextMap> Values;

  friend bool operator==(const Environment&, const Environment&) = default;
};

// The client certificate chosen for an origin of a space: the files'
// paths, kept in the space's store (the passphrase is in the keychain), and
// the certificate's subject as checked when chosen.
struct ClientCertificate {
  std::string Certificate;  // PEM or PKCS#12
  std::string Key;          // PEM key; empty when the certificate's file holds the key
  std::string Subject;
  bool Locked = false;  // the key has a passphrase, kept in the keychain

  friend bool operator==(const ClientCertificate&, const ClientCertificate&) = default;
};

// The proxy of a space, kept in its store; the password is in the keychain.
struct ProxySettings {
  // "" or "system": the environment's http_proxy, https_proxy, all_proxy
  // and no_proxy, as curl reads them; "none": always direct; "manual".
  std::string Mode;
  std::string URL;      // manual: http://, https://, socks5:// or socks5h:// with host and port
  std::string NoProxy;  // manual: hosts and domains reached directly, separated by commas
  std::string User;     // manual: the proxy's user name, if it asks for one

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// How the page arranges a folder space's tree, kept in the folder's files:
// the folders it keeps with or without requests (with their icons, "" for
// the default), and the order of entries, "f:" and a path for a folder or
// a request's ID.
struct FolderEntry {
  std::string Path;
  std::string Icon;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct Arrangement {
  std::vector<FolderEntry> Folders;
  std::vector<std::string> Order;

  friend bool operator==(const Arrangement&, const Arrangement&) = default;
};

// Sent by the page with every execution and preview; never stored.
struct Authentication {
  std::string Mode;
  std::string Name;
  std::string Secret;
  // AWS Signature Version 4 only: the temporary credentials' session token
  // (may be empty), the region and the service signed for.
  std::string SessionToken;
  std::string Region;
  std::string Service;

  friend bool operator==(const Authentication&, const Authentication&) = default;
};

// What an execution returns to the page.
// One phase of a hop (DNS, Connect, TLS, Write or Wait), in microseconds.
struct TimingPhase {
  std::string Label;
  std::int64_t Micros = 0;

  friend bool operator==(const TimingPhase&, const TimingPhase&) = default;
};

// One request of the redirect chain as the timing chart draws it: its
// title ("1. GET 200 OK HTTP/1.1"), the time to its headers and its phases,
// as the hop's lines of the Stats text give them.
struct HopTiming {
  std::string Title;
  std::string Protocol;  // "HTTP/1.1", "HTTP/2"
  std::int64_t HeadersMicros = 0;
  std::vector<TimingPhase> Phases;

  friend bool operator==(const HopTiming&, const HopTiming&) = default;
};

// How one check of the request fared: Index is its place in the request's
// checks, Expected the expanded value, Actual what the source found
// (REDACTED where it is secret), Message why it failed.
struct CheckOutcome {
  std::int64_t Index = 0;
  std::string Source;
  std::string Argument;
  std::string Predicate;
  std::string Expected;
  std::string Actual;
  bool Passed = false;
  std::string Message;

  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// A value an answer gave a capture; Message says why there is none.
struct CapturedValue {
  std::string Name;
  std::string Value;  // REDACTED for a secret capture
  bool Secret = false;
  std::string Message;

  friend bool operator==(const CapturedValue&, const CapturedValue&) = default;
};

// How a WebSocket conversation ended: the server's close code and reason
// (1005 for a close without a code, 1006 when the connection ended without
// one), the error that ended it, if any, and the messages each way.
struct SocketEnd {
  std::int64_t Code = 0;
  std::string Reason;
  std::string Error;
  std::int64_t Sent = 0;
  std::int64_t Received = 0;

  friend bool operator==(const SocketEnd&, const SocketEnd&) = default;
};

struct Result {
  std::string Stats;
  std::int64_t GraphErrors = 0;
  std::string HTML;
  std::optional<std::vector<std::string>> Links;
  std::optional<std::vector<std::string>> Journey;
  std::string DownloadID;
  std::string Image;
  std::string Filename;
  std::string Status;
  std::string Headers;
  std::string Body;
  std::int64_t Millis = 0;
  std::int64_t Bytes = 0;
  bool Truncated = false;
  bool Binary = false;
  // The hops of Stats as data; absent where no request was answered.
  std::optional<std::vector<HopTiming>> Timing;
  std::optional<std::vector<CheckOutcome>> Checks;
  std::optional<std::vector<CapturedValue>> Captured;
  // A WebSocket request's end; its body holds the messages received, as an
  // event stream of "text" and "binary" (Base64) events.
  std::optional<SocketEnd> Socket;

  friend bool operator==(const Result&, const Result&) = default;
};

// An import, previewed and then applied; all three lists are always present.
struct ImportPlan {
  std::vector<Request> Requests;
  std::vector<Environment> Environments;
  std::vector<std::string> Warnings;

  friend bool operator==(const ImportPlan&, const ImportPlan&) = default;
};

constexpr auto recordSchema(std::type_identity<Attachment>) {
  return schema<Attachment>("Attachment", member("ID", &Attachment::ID),
                            member("Name", &Attachment::Name), member("Size", &Attachment::Size));
}

constexpr auto recordSchema(std::type_identity<FormField>) {
  return schema<FormField>(
      "FormField", member("FileText", &FormField::FileText), member("Name", &FormField::Name),
      member("Value", &FormField::Value), member("Disabled", &FormField::Disabled),
      member("File", &FormField::File), memberIfSet("ContentType", &FormField::ContentType));
}

constexpr auto recordSchema(std::type_identity<Payload>) {
  return schema<Payload>("Payload", member("Format", &Payload::Format),
                         member("Query", &Payload::Query), member("Variables", &Payload::Variables),
                         member("Operation", &Payload::Operation), member("Mode", &Payload::Mode),
                         member("Form", &Payload::Form), member("Multipart", &Payload::Multipart),
                         member("Binary", &Payload::Binary));
}

constexpr auto recordSchema(std::type_identity<DisabledRow>) {
  return schema<DisabledRow>("DisabledRow", member("Position", &DisabledRow::Position),
                             member("Raw", &DisabledRow::Raw));
}

constexpr auto recordSchema(std::type_identity<Fields>) {
  return schema<Fields>("Fields", member("Path", &Fields::Path), member("Query", &Fields::Query),
                        member("Headers", &Fields::Headers));
}

constexpr auto recordSchema(std::type_identity<Check>) {
  return schema<Check>("Check", member("Source", &Check::Source),
                       member("Argument", &Check::Argument), member("Predicate", &Check::Predicate),
                       member("Value", &Check::Value), member("Disabled", &Check::Disabled));
}

constexpr auto recordSchema(std::type_identity<Capture>) {
  return schema<Capture>("Capture", member("Name", &Capture::Name),
                         member("Source", &Capture::Source), member("Argument", &Capture::Argument),
                         member("Secret", &Capture::Secret));
}

constexpr auto recordSchema(std::type_identity<MessageDraft>) {
  return schema<MessageDraft>("MessageDraft", member("Kind", &MessageDraft::Kind),
                              member("Text", &MessageDraft::Text));
}

constexpr auto recordSchema(std::type_identity<OAuthSettings>) {
  using S = OAuthSettings;
  return schema<S>("OAuthSettings", member("Grant", &S::Grant), member("Issuer", &S::Issuer),
                   member("AuthorizationURL", &S::AuthorizationURL),
                   member("TokenURL", &S::TokenURL), member("DeviceURL", &S::DeviceURL),
                   member("ClientID", &S::ClientID), member("Scopes", &S::Scopes),
                   member("Audience", &S::Audience), member("Resource", &S::Resource),
                   member("Parameters", &S::Parameters),
                   member("ClientAuthentication", &S::ClientAuthentication),
                   member("Placement", &S::Placement), member("QueryName", &S::QueryName),
                   member("RedirectPort", &S::RedirectPort), member("Username", &S::Username));
}

constexpr auto recordSchema(std::type_identity<Request>) {
  return schema<Request>(
      "Request", member("Notes", &Request::Notes), member("Favorite", &Request::Favorite),
      member("TimeoutSeconds", &Request::TimeoutSeconds),
      member("FollowRedirects", &Request::FollowRedirects), member("Payload", &Request::Payload),
      member("Fields", &Request::Fields), member("ID", &Request::ID),
      member("Name", &Request::Name), member("Method", &Request::Method),
      member("URL", &Request::URL), member("Headers", &Request::Headers),
      member("Body", &Request::Body), memberIfSet("HTTPVersion", &Request::HTTPVersion),
      memberIfSet("Checks", &Request::Checks), memberIfSet("Captures", &Request::Captures),
      memberIfSet("Requires", &Request::Requires), memberIfSet("Messages", &Request::Messages),
      memberIfSet("OAuth", &Request::OAuth));
}

constexpr auto recordSchema(std::type_identity<CheckOutcome>) {
  return schema<CheckOutcome>(
      "CheckOutcome", member("Index", &CheckOutcome::Index),
      member("Source", &CheckOutcome::Source), member("Argument", &CheckOutcome::Argument),
      member("Predicate", &CheckOutcome::Predicate), member("Expected", &CheckOutcome::Expected),
      member("Actual", &CheckOutcome::Actual), member("Passed", &CheckOutcome::Passed),
      member("Message", &CheckOutcome::Message));
}

constexpr auto recordSchema(std::type_identity<CapturedValue>) {
  return schema<CapturedValue>(
      "CapturedValue", member("Name", &CapturedValue::Name), member("Value", &CapturedValue::Value),
      member("Secret", &CapturedValue::Secret), member("Message", &CapturedValue::Message));
}

constexpr auto recordSchema(std::type_identity<ClientCertificate>) {
  return schema<ClientCertificate>(
      "ClientCertificate", member("Certificate", &ClientCertificate::Certificate),
      member("Key", &ClientCertificate::Key), member("Subject", &ClientCertificate::Subject),
      member("Locked", &ClientCertificate::Locked));
}

constexpr auto recordSchema(std::type_identity<ProxySettings>) {
  return schema<ProxySettings>(
      "ProxySettings", member("Mode", &ProxySettings::Mode), member("URL", &ProxySettings::URL),
      member("NoProxy", &ProxySettings::NoProxy), member("User", &ProxySettings::User));
}

constexpr auto recordSchema(std::type_identity<FolderEntry>) {
  return schema<FolderEntry>("FolderEntry", member("Path", &FolderEntry::Path),
                             member("Icon", &FolderEntry::Icon));
}

constexpr auto recordSchema(std::type_identity<Arrangement>) {
  return schema<Arrangement>("Arrangement", member("Folders", &Arrangement::Folders),
                             member("Order", &Arrangement::Order));
}

constexpr auto recordSchema(std::type_identity<Environment>) {
  return schema<Environment>("Environment", member("Name", &Environment::Name),
                             member("Values", &Environment::Values));
}

constexpr auto recordSchema(std::type_identity<Authentication>) {
  return schema<Authentication>(
      "Authentication", member("Mode", &Authentication::Mode),
      member("Name", &Authentication::Name), member("Secret", &Authentication::Secret),
      member("SessionToken", &Authentication::SessionToken),
      member("Region", &Authentication::Region), member("Service", &Authentication::Service));
}

constexpr auto recordSchema(std::type_identity<TimingPhase>) {
  return schema<TimingPhase>("TimingPhase", member("Label", &TimingPhase::Label),
                             member("Micros", &TimingPhase::Micros));
}

constexpr auto recordSchema(std::type_identity<HopTiming>) {
  return schema<HopTiming>(
      "HopTiming", member("Title", &HopTiming::Title), member("Protocol", &HopTiming::Protocol),
      member("HeadersMicros", &HopTiming::HeadersMicros), member("Phases", &HopTiming::Phases));
}

constexpr auto recordSchema(std::type_identity<SocketEnd>) {
  return schema<SocketEnd>("SocketEnd", member("Code", &SocketEnd::Code),
                           member("Reason", &SocketEnd::Reason), member("Error", &SocketEnd::Error),
                           member("Sent", &SocketEnd::Sent),
                           member("Received", &SocketEnd::Received));
}

constexpr auto recordSchema(std::type_identity<Result>) {
  return schema<Result>(
      "Result", member("Stats", &Result::Stats), member("GraphErrors", &Result::GraphErrors),
      member("HTML", &Result::HTML), member("Links", &Result::Links),
      member("Journey", &Result::Journey), member("DownloadID", &Result::DownloadID),
      member("Image", &Result::Image), member("Filename", &Result::Filename),
      member("Status", &Result::Status), member("Headers", &Result::Headers),
      member("Body", &Result::Body), member("Millis", &Result::Millis),
      member("Bytes", &Result::Bytes), member("Truncated", &Result::Truncated),
      member("Binary", &Result::Binary), memberIfSet("Timing", &Result::Timing),
      memberIfSet("Checks", &Result::Checks), memberIfSet("Captured", &Result::Captured),
      memberIfSet("Socket", &Result::Socket));
}

constexpr auto recordSchema(std::type_identity<ImportPlan>) {
  return schema<ImportPlan>("ImportPlan", member("Requests", &ImportPlan::Requests),
                            member("Environments", &ImportPlan::Environments),
                            member("Warnings", &ImportPlan::Warnings));
}

}  // namespace vantrel
