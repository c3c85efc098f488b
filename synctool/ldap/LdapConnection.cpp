/*
 * Wraps one libldap handle bound to the directory and runs base reads and paged searches on it.
 * The constructor checks the password file first, then Connect sets options, a private TLS
 * context, connects and, for a simple bind, starts TLS; it then binds with a password or GSSAPI
 * and switches the time-out to OperationTimeout. Read and Search turn libldap messages into
 * TLdapEntry values, Search looping page by page with a critical RFC 2696 control. Every libldap
 * call runs under SigpipeGuard, and failures become TLdapError with a TDirectoryFailure derived
 * from the LDAP code.
 */
#include "synctool/ldap/LdapConnection.h"

#include <ldap.h>
#include <pthread.h>
#include <sasl/sasl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <cerrno>

#include <memory>

namespace vl::sync {
namespace {

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Whole seconds only; the microsecond field is always 0.
timeval ToTimeval(std::chrono::seconds s) {
    return timeval{static_cast<time_t>(s.count()), 0};
}

// Deleters so results and server controls are freed on every return and throw.
struct MessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

struct ControlsFree {
    void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using ControlsPtr = std::unique_ptr<LDAPControl*, ControlsFree>;

// GSSAPI asks at most for an authorisation identity: none, so the ticket's
// principal is the one that acts.
int Interact(LDAP*, unsigned, void*, void* in) {
    // Answers each prompt in the null-terminated interact array with an empty string of length 0,
    // whatever the prompt.
    for (auto* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
        i->result = "";
        i->len = 0;
    }
    return LDAP_SUCCESS;
}

// Copies the DN and every attribute with its binary values; an attribute whose values cannot be
// fetched is still kept, with an empty value list.
TLdapEntry ReadEntry(LDAP* ld, LDAPMessage* msg) {
    TLdapEntry e;
    if (char* dn = ldap_get_dn(ld, msg)) {
        e.Dn = dn;
        ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    // Each attribute name from libldap is freed after being copied into Attributes.
    for (char* a = ldap_first_attribute(ld, msg, &ber); a; a = ldap_next_attribute(ld, msg, ber)) {
        std::vector<std::string> values;
        if (berval** vals = ldap_get_values_len(ld, msg, a)) {
            for (berval** v = vals; *v; ++v) {
                values.emplace_back((*v)->bv_val, (*v)->bv_len);
            }
            ldap_value_free_len(vals);
        }
        e.Attributes.emplace_back(a, std::move(values));
        ldap_memfree(a);
    }
    // Second argument 0: the iteration's BerElement is freed without freeing its buffer, which the
    // message still holds.
    if (ber) {
        ber_free(ber, 0);
    }
    return e;
}

// libldap writes to its socket with write(): a server that has closed the
// connection would kill the process with SIGPIPE. The signal is held back in
// this thread while libldap runs and one it raised is taken away; the failed
// write then shows as a lost connection.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pipe = PipeSet();
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the guard belongs to the caller and is left in place
        // when the guard ends.
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        // Consumes at most one new SIGPIPE with a zero wait, retrying only when interrupted, so
        // unblocking at restore cannot deliver it.
        if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe = PipeSet();
            timespec zero{0, 0};
            while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        // Restores the caller's mask as it was, whether or not SIGPIPE was blocked before.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    static sigset_t PipeSet() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        return s;
    }
    sigset_t old_;
    bool pendingBefore_ = false;
};

// The paged-results request (RFC 2696): the page size and the cookie of the
// last answer (empty at first). Size 0 with a cookie tells the server to drop
// the rest, which libldap's own helper does not allow. Critical: a server that
// cannot page must say so, not answer a list cut at its limit.
LDAPControl* PageControl(ber_int_t size, const std::string& cookie) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    if (!ber) {
        return nullptr;
    }
    // The berval points into the caller's string without copying; it is only read while encoding.
    berval cookieVal{cookie.size(), const_cast<char*>(cookie.data())};
    berval value{0, nullptr};
    LDAPControl* control = nullptr;
    // Encodes SEQUENCE {size, cookie}, flattens it into an allocated berval and makes a critical
    // control owning that value. Only when creation fails is the value freed here; when encoding
    // or flattening fails, control stays null.
    if (ber_printf(ber, "{iO}", size, &cookieVal) != -1 && ber_flatten2(ber, &value, 1) == 0 &&
        ldap_control_create(LDAP_CONTROL_PAGEDRESULTS, 1, &value, 0, &control) != LDAP_SUCCESS) {
        ber_memfree(value.bv_val);
        control = nullptr;
    }
    // Frees the encoder and its buffer; the control holds its own flattened copy.
    ber_free(ber, 1);
    return control;
}

// Any value other than Base or OneLevel maps to a subtree search.
int ToLdapScope(TLdapScope s) {
    switch (s) {
        case TLdapScope::Base:
            return LDAP_SCOPE_BASE;
        case TLdapScope::OneLevel:
            return LDAP_SCOPE_ONELEVEL;
        case TLdapScope::Subtree:
            break;
    }
    return LDAP_SCOPE_SUBTREE;
}

// The attribute list libldap takes: null-terminated; an empty list asks for
// no attribute at all ("1.1") rather than for all of them.
std::vector<char*> AttrList(const std::vector<std::string>& attrs) {
    // Static so its address stays valid after the function returns; the list's pointers into attrs
    // are valid only while attrs lives.
    static char noAttrs[] = LDAP_NO_ATTRS;
    std::vector<char*> list;
    for (const auto& a : attrs) {
        list.push_back(const_cast<char*>(a.c_str()));
    }
    if (list.empty()) {
        list.push_back(noAttrs);
    }
    list.push_back(nullptr);
    return list;
}

}  // namespace

namespace {

// Maps an LDAP result code to a failure kind: connection and time limits count as unreachable,
// credential and access refusals as a refused logon, everything else as other.
TDirectoryFailure FailureOf(int code) {
    switch (code) {
        case LDAP_SERVER_DOWN:
        case LDAP_CONNECT_ERROR:
        case LDAP_TIMEOUT:
        case LDAP_TIMELIMIT_EXCEEDED:
            return TDirectoryFailure::Unreachable;
        case LDAP_INVALID_CREDENTIALS:
        case LDAP_INAPPROPRIATE_AUTH:
        case LDAP_STRONG_AUTH_REQUIRED:
        case LDAP_AUTH_UNKNOWN:
        case LDAP_AUTH_METHOD_NOT_SUPPORTED:
        case LDAP_INSUFFICIENT_ACCESS:
            return TDirectoryFailure::LogonRefused;
        default:
            return TDirectoryFailure::Other;
    }
}

}  // namespace

// The failure kind is derived from the code, so callers passing an LDAP code get its
// classification automatically.
TLdapError::TLdapError(const std::string& what, int code, const std::string& uri)
    : EDirectoryError(what, FailureOf(code), uri), code_(code) {}

// Only LDAP_SERVER_DOWN counts as a lost connection; a time-out does not.
bool TLdapError::ConnectionLost() const {
    return code_ == LDAP_SERVER_DOWN;
}

// Returns the first attribute whose name matches case-insensitively (ASCII), or null when none
// does; the pointer is valid while the entry lives.
const std::vector<std::string>* TLdapEntry::Values(std::string_view name) const {
    for (const auto& [attr, values] : Attributes) {
        if (SameNoCase(attr, name)) {
            return &values;
        }
    }
    return nullptr;
}

// Empty string both when the attribute is missing and when it has no values.
std::string TLdapEntry::First(std::string_view name) const {
    const auto* v = Values(name);
    return v && !v->empty() ? v->front() : std::string();
}

// The guard lives for the whole constructor, covering connect, StartTLS and bind.
TLdapConnection::TLdapConnection(const TDirectorySettings& settings) : settings_(settings) {
    SigpipeGuard guard;
    // The password file is checked before anything goes to the network.
    std::string password;
    if (settings_.Bind == TDirectoryBind::Simple) {
        try {
            password = ReadPasswordFile(settings_.PasswordFile);
        } catch (const EDirectoryError& e) {
            // Keeps the failure kind and the path subject of the file error, only prefixing the
            // message.
            throw TLdapError(std::string("simple bind refused: ") + e.what(), e.Kind(),
                             e.Subject());
        }
    }
    // Zeroes the password on every exit of the constructor, after success or any throw.
    struct Wipe {
        std::string& s;
        ~Wipe() { explicit_bzero(s.data(), s.size()); }
    } wipe{password};
    try {
        Connect();
        if (settings_.Bind == TDirectoryBind::Simple) {
            // Refuses to send the password if the connection is still plain.
            if (!Encrypted()) {
                throw TLdapError("simple bind refused: the connection to " + settings_.URI +
                                 " is not protected by TLS");
            }
            berval cred{password.size(), password.data()};
            // LDAP_SASL_SIMPLE with a DN and password credential makes an ordinary simple bind.
            int rc = ldap_sasl_bind_s(ld_, settings_.BindDN.c_str(), LDAP_SASL_SIMPLE, &cred,
                                      nullptr, nullptr, nullptr);
            if (rc != LDAP_SUCCESS) {
                throw TLdapError(Describe(("simple bind as " + settings_.BindDN).c_str(), rc), rc,
                                 settings_.URI);
            }
        } else {
            BindGssapi();
        }
        // Replaces the shorter network time-out set in Connect, now that the bind is done.
        timeval operation = ToTimeval(settings_.OperationTimeout);
        if (ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &operation) != LDAP_OPT_SUCCESS) {
            throw TLdapError("LDAP option time-out could not be set");
        }
    } catch (...) {
        if (ld_) {
            ldap_unbind_ext_s(ld_, nullptr, nullptr);
            ld_ = nullptr;
        }
        throw;
    }
}

TLdapConnection::~TLdapConnection() {
    SigpipeGuard guard;
    if (ld_) {
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
    }
}

void TLdapConnection::Connect() {
    // A null URI makes libldap take its defaults from ldap.conf; the URI actually in use is read
    // back below so messages and errors can name it.
    int rc = ldap_initialize(&ld_, settings_.URI.empty() ? nullptr : settings_.URI.c_str());
    if (rc != LDAP_SUCCESS || !ld_) {
        ld_ = nullptr;
        throw TLdapError("directory URI \"" + settings_.URI + "\": " + ldap_err2string(rc));
    }
    if (settings_.URI.empty()) {
        char* uri = nullptr;
        if (ldap_get_option(ld_, LDAP_OPT_URI, &uri) == LDAP_OPT_SUCCESS && uri) {
            settings_.URI = uri;
            ldap_memfree(uri);
        }
        if (settings_.URI.empty()) {
            throw TLdapError("no directory URI: set [Directory] URI or URI in ldap.conf");
        }
    }
    int version = LDAP_VERSION3;
    timeval network = ToTimeval(settings_.NetworkTimeout);
    // Certificates are always verified, whatever ldap.conf or LDAPTLS_REQCERT
    // say; the handle gets a TLS context of its own with these settings.
    int reqcert = LDAP_OPT_X_TLS_DEMAND;
    int tlsMin = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    // Passed to LDAP_OPT_X_TLS_NEWCTX as 0, meaning a client context; it must be set after the TLS
    // options so the new context is built with them.
    int newctx = 0;
    struct {
        int option;
        const void* value;
        const char* name;
    } options[] = {
        {LDAP_OPT_PROTOCOL_VERSION, &version, "protocol version"},
        {LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "referrals"},
        {LDAP_OPT_NETWORK_TIMEOUT, &network, "network time-out"},
        // Until bound, a server that accepts but never answers is waited for
        // no longer than a connect; OperationTimeout applies from then on.
        {LDAP_OPT_TIMEOUT, &network, "time-out"},
        {LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON, "SASL host name"},
        {LDAP_OPT_X_TLS_REQUIRE_CERT, &reqcert, "TLS certificate check"},
        {LDAP_OPT_X_TLS_PROTOCOL_MIN, &tlsMin, "TLS version"},
    };
    // Stops at the first option libldap rejects and names it in the error.
    for (const auto& o : options) {
        if (ldap_set_option(ld_, o.option, o.value) != LDAP_OPT_SUCCESS) {
            throw TLdapError(std::string("LDAP option ") + o.name + " could not be set");
        }
    }
    if (!settings_.CACertFile.empty() &&
        ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, settings_.CACertFile.c_str()) !=
            LDAP_OPT_SUCCESS) {
        throw TLdapError("CA file " + settings_.CACertFile + " could not be set");
    }
    if (ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &newctx) != LDAP_OPT_SUCCESS) {
        throw TLdapError(settings_.CACertFile.empty()
                             ? std::string("TLS could not be set up")
                             : "TLS could not be set up with the CA file " + settings_.CACertFile +
                                   " (missing, unreadable or not PEM?)");
    }
    // Connects now so that connect failures are reported separately from bind failures.
    rc = ldap_connect(ld_);
    if (rc != LDAP_SUCCESS) {
        throw TLdapError(Describe("connecting", rc), rc, settings_.URI);
    }
    // A simple bind needs TLS: ask for it on a plain connection. Kerberos
    // protects its own exchange and does not need it.
    if (settings_.Bind == TDirectoryBind::Simple && !Encrypted()) {
        // Skipped when TLS is already in place, as with an ldaps URI.
        rc = ldap_start_tls_s(ld_, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            throw TLdapError(Describe("StartTLS (needed for a simple bind)", rc), rc,
                             settings_.URI);
        }
    }
}

void TLdapConnection::BindGssapi() {
    // Checked after Connect, so this reflects TLS from the URI; GSSAPI never starts TLS itself.
    if (Encrypted()) {
        // Over TLS, no second security layer: directories refuse GSSAPI
        // sealing inside TLS.
        ber_len_t maxssf = 0;
        ldap_set_option(ld_, LDAP_OPT_X_SASL_SSF_MAX, &maxssf);
    }
    // A null DN takes the identity from the Kerberos ticket; LDAP_SASL_QUIET with Interact never
    // prompts.
    int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          Interact, nullptr);
    if (rc != LDAP_SUCCESS) {
        throw TLdapError(Describe("Kerberos (GSSAPI) bind", rc), rc, settings_.URI);
    }
}

// True once TLS runs on the connection, by an ldaps URI or after StartTLS; false with no handle.
bool TLdapConnection::Encrypted() const {
    return ld_ && ldap_tls_inplace(ld_) != 0;
}

// Builds "<step> (<URI>): <LDAP error text>", adding the server's diagnostic message after "; "
// when it is not empty.
std::string TLdapConnection::Describe(const char* step, int rc) const {
    std::string text = std::string(step) + " (" + settings_.URI + "): " + ldap_err2string(rc);
    char* diag = nullptr;
    if (ld_ && ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS &&
        diag) {
        if (*diag) {
            text += "; ";
            text += diag;
        }
        ldap_memfree(diag);
    }
    return text;
}

std::optional<TLdapEntry> TLdapConnection::Read(const std::string& dn,
                                                const std::vector<std::string>& attrs) {
    // Size limit 1 and base scope read only the entry at dn; the guard covers the whole operation.
    SigpipeGuard guard;
    auto list = AttrList(attrs);
    timeval timeout = ToTimeval(settings_.OperationTimeout);
    LDAPMessage* raw = nullptr;
    int rc = ldap_search_ext_s(ld_, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", list.data(), 0,
                               nullptr, nullptr, &timeout, 1, &raw);
    MessagePtr res(raw);
    // A missing entry is not an error: it yields an empty optional, as does a success with no
    // entry in the answer.
    if (rc == LDAP_NO_SUCH_OBJECT) {
        return std::nullopt;
    }
    if (rc != LDAP_SUCCESS) {
        throw TLdapError(Describe(("reading \"" + dn + "\"").c_str(), rc), rc);
    }
    LDAPMessage* entry = ldap_first_entry(ld_, res.get());
    if (!entry) {
        return std::nullopt;
    }
    return ReadEntry(ld_, entry);
}

void TLdapConnection::Search(const std::string& base, TLdapScope scope, const std::string& filter,
                             const std::vector<std::string>& attrs,
                             const std::function<bool(const TLdapEntry&)>& onEntry) {
    SigpipeGuard guard;
    auto list = AttrList(attrs);
    const std::string what = "searching " + filter + " under \"" + base + "\"";
    // Empty for the first page; then the server's cookie from each answer.
    std::string cookie;
    bool stopped = false;
    for (;;) {
        // Size 0 once the callback has stopped, with the cookie still set, so the server drops the
        // rest of the results.
        LDAPControl* page = PageControl(stopped ? 0 : PageSize, cookie);
        if (!page) {
            throw TLdapError(what + ": the paging request could not be made");
        }
        LDAPControl* controls[] = {page, nullptr};
        timeval timeout = ToTimeval(settings_.OperationTimeout);
        LDAPMessage* raw = nullptr;
        int rc =
            ldap_search_ext_s(ld_, base.c_str(), ToLdapScope(scope), filter.c_str(), list.data(), 0,
                              controls, nullptr, &timeout, LDAP_NO_LIMIT, &raw);
        // Freed right after the call: the control is built anew for each page.
        ldap_control_free(page);
        MessagePtr res(raw);
        // After the size 0 request any answer, even an error, ends the search without reporting
        // it.
        if (stopped) {
            return;  // the server has been told; its answer does not matter
        }
        if (rc != LDAP_SUCCESS) {
            throw TLdapError(Describe(what.c_str(), rc), rc);
        }
        // A false return from onEntry ends the loop over this page; the rest of the page is
        // skipped but the result is still parsed for the cookie.
        for (LDAPMessage* m = ldap_first_entry(ld_, res.get()); m; m = ldap_next_entry(ld_, m)) {
            if (!onEntry(ReadEntry(ld_, m))) {
                stopped = true;
                break;
            }
        }
        // Keeps the last search-result message of the answer, which carries the result code and
        // the paging response.
        LDAPMessage* done = nullptr;
        for (LDAPMessage* m = ldap_first_message(ld_, res.get()); m;
             m = ldap_next_message(ld_, m)) {
            if (ldap_msgtype(m) == LDAP_RES_SEARCH_RESULT) {
                done = m;
            }
        }
        if (!done) {
            throw TLdapError(what + ": the answer has no result");
        }
        LDAPControl** rawControls = nullptr;
        int err = LDAP_SUCCESS;
        // The last argument 0 leaves the message owned by res; the server controls are freed by
        // ControlsPtr.
        rc = ldap_parse_result(ld_, done, &err, nullptr, nullptr, nullptr, &rawControls, 0);
        ControlsPtr serverControls(rawControls);
        if (rc != LDAP_SUCCESS) {
            throw TLdapError(Describe(what.c_str(), rc), rc);
        }
        // rc is the parse status; err is the search's own result code from the server.
        if (err != LDAP_SUCCESS) {
            throw TLdapError(Describe(what.c_str(), err), err);
        }
        // A server that did not page is refused rather than trusted with a list it may have cut.
        LDAPControl* response =
            ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, serverControls.get(), nullptr);
        if (!response) {
            throw TLdapError(what + ": the server did not page the answer");
        }
        ber_int_t estimate = 0;
        berval next{0, nullptr};
        rc = ldap_parse_pageresponse_control(ld_, response, &estimate, &next);
        if (rc != LDAP_SUCCESS) {
            throw TLdapError(Describe(what.c_str(), rc), rc);
        }
        // A null cookie value counts as empty; the copy is taken before the server's buffer is
        // freed.
        cookie.assign(next.bv_val ? next.bv_val : "", next.bv_len);
        ber_memfree(next.bv_val);
        // An empty cookie means the last page, so this ends both a complete search and a stopped
        // one with nothing left to drop.
        if (cookie.empty()) {
            return;
        }
        // The next page; or, when stopped with pages left, a request of size
        // 0 that frees them.
    }
}

}  // namespace vl::sync
