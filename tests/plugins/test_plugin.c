/* A filter plug-in for the tests, written in C from the contract's tables
 * alone: its identifiers and virtual tables are spelled out here, not taken
 * from the program's header, so a slot out of order on either side shows.
 *
 * Each build is one variant, chosen by definitions:
 *   TEST_PLUGIN_NAME        internal name (a string literal)
 *   TEST_PLUGIN_REVISION    contract revision, 0 or 1
 *   TEST_PLUGIN_MINOR       high word of Version (default 2)
 *   TEST_PLUGIN_CAPS        CapabilityFlags of a revision 1 build
 *   TEST_PLUGIN_SETUP       answers QueryInterface for IFilterPluginSetup
 *   TEST_PLUGIN_CUSTOMIZE_RESULT  result of CustomizeRule (default E_NOTIMPL;
 *                           0 gives new parameters)
 *   TEST_PLUGIN_INIT_RESULT result of Init
 *   TEST_PLUGIN_RELEASE_HOST_IN_INIT  releases the host object once too often
 *   TEST_PLUGIN_GETCLASS_RESULT       DllGetClassObject fails with this
 *   TEST_PLUGIN_NO_EXPORT   the library has no DllGetClassObject
 *
 * Every call is appended as a line "<name> <event>" to the file named by the
 * environment variable TARNOCK_TEST_PLUGIN_JOURNAL; an after-call also names
 * the user's decision when the message has one.
 *
 * Rule calls are driven by the rule's parameters, read through the host as
 * the field "X-TARNOCK-PLUGINRULEPARAMETERS" (capitals on purpose):
 * "r=<IsSPAM>;hr=<hex>;reason=<text>;reasonhr=<hex>;afterhr=<hex>;
 * releasehost;probe", each part optional. reason=@long gives 5000 letters,
 * reason=@lines a text with line breaks; r=@env answers what the variable
 * TARNOCK_TEST_PLUGIN_ISSPAM holds, as a plug-in answers from its own
 * settings. */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TEST_PLUGIN_NAME
/* The name heads every journal line and is what InternalName returns, so builds with different
   names can share one journal file and still be told apart. */
#define TEST_PLUGIN_NAME "TestPlugin"
#endif
#ifndef TEST_PLUGIN_REVISION
/* Revision 0 replaces the last two slots of the plug-in table with traps; the revision is also the
   low word that Version reports. */
#define TEST_PLUGIN_REVISION 1
#endif
#ifndef TEST_PLUGIN_MINOR
/* Version packs this value into the high word and the revision into the low word, so minor 2 with
   revision 1 reports 0x00020001. */
#define TEST_PLUGIN_MINOR 2
#endif
#ifndef TEST_PLUGIN_CAPS
#define TEST_PLUGIN_CAPS 0
#endif
#ifndef TEST_PLUGIN_SETUP
#define TEST_PLUGIN_SETUP 0
#endif
#ifndef TEST_PLUGIN_CUSTOMIZE_RESULT
/* This must be a plain number, not E_NOTIMPL, because CustomizeRule compares it with 0 in an #if,
   where a cast cannot be evaluated. */
#define TEST_PLUGIN_CUSTOMIZE_RESULT 0x80004001
#endif
#ifndef TEST_PLUGIN_INIT_RESULT
#define TEST_PLUGIN_INIT_RESULT 0
#endif

/* A negative value means failure, which is why Init tests the query result with hr >= 0. */
typedef int32_t HRESULT;
typedef uint16_t OLECHAR;
/* A string points at its first unit; its byte count is stored in the 4 bytes just before that
   pointer. */
typedef OLECHAR* BSTR;

#define S_OK ((HRESULT)0)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)

typedef struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
} Guid;

static const Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const Guid kIidFilterPlugin = {0x59F77AE2, 0x4042, 0x44E1, {0x95, 0x67, 0xA7, 0x69, 0xEB, 0xF2, 0x21, 0x1D}};
static const Guid kIidClientSideMailFilter = {
    0xA093F7A0, 0x5EF1, 0x11D7, {0x95, 0xCD, 0x52, 0x54, 0x05, 0xF0, 0x76, 0xAF}};
static const Guid kIidFilterPluginSetup = {
    0x736908E0, 0x8C98, 0x11D7, {0x95, 0xCD, 0x52, 0x54, 0x05, 0xF0, 0x76, 0xAF}};

static int sameGuid(const Guid* a, const Guid* b)
{
    /* Compares all 16 bytes at once, so both sides must lay out the fields alike; the field sizes
       4, 2, 2 and 8 fill them exactly. */
    return memcmp(a, b, sizeof(Guid)) == 0;
}

/* --- Strings: 32-bit byte count, units, zero unit; the C allocator. --- */

static BSTR newString(const OLECHAR* units, uint32_t n)
{
    /* The block holds a 4-byte byte count, n units and a zero unit; for n = 3 that is 4 + 6 + 2 =
       12 bytes, and the caller gets block + 4. */
    unsigned char* block = malloc(4 + n * 2 + 2);
    uint32_t bytes = n * 2;
    BSTR s;
    if (!block)
        return NULL;
    memcpy(block, &bytes, 4);
    s = (BSTR)(block + 4);
    /* With n = 0 no units are copied, so units may then be NULL. */
    if (n)
        memcpy(s, units, n * 2);
    s[n] = 0;
    return s;
}

static BSTR newAsciiString(const char* text)
{
    uint32_t n = (uint32_t)strlen(text), i;
    /* Each byte becomes one unit as it is, without UTF-8 decoding, so a byte 0xC3 becomes unit
       0x00C3. */
    OLECHAR* units = malloc((n + 1) * 2);
    BSTR s;
    for (i = 0; i < n; ++i)
        units[i] = (unsigned char)text[i];
    s = newString(units, n);
    free(units);
    return s;
}

/* Frees from the start of the block, 4 bytes before the pointer; strings the host hands back are
   freed here too, so they must share this layout and the C allocator. */
static void freeString(BSTR s)
{
    if (s)
        free((unsigned char*)s - 4);
}

static uint32_t stringLength(const OLECHAR* s)
{
    uint32_t bytes;
    if (!s)
        return 0;
    /* The length comes from the prefix, not from a zero unit, so embedded zero units count; a NULL
       string has length 0. */
    memcpy(&bytes, (const unsigned char*)s - 4, 4);
    return bytes / 2;
}

/* The string as text for the journal: ASCII kept, other units as \uXXXX,
 * a zero unit as \0. Caller frees. */
static char* stringText(const OLECHAR* s)
{
    uint32_t n = stringLength(s), i;
    char* out = malloc(n * 6 + 1);
    char* p = out;
    for (i = 0; i < n; ++i) {
        /* An embedded zero is spelled \0 so it cannot cut the journal line short. */
        if (s[i] == 0) {
            *p++ = '\\';
            *p++ = '0';
        } else if (s[i] < 0x80) {
            *p++ = (char)s[i];
        } else {
            p += sprintf(p, "\\u%04X", s[i]);
        }
    }
    *p = 0;
    return out;
}

/* --- Journal --- */

static void journal(const char* format, ...)
{
    /* With the variable unset or empty nothing is written, and every call still runs normally. */
    const char* path = getenv("TARNOCK_TEST_PLUGIN_JOURNAL");
    FILE* f;
    va_list args;
    if (!path || !*path)
        return;
    /* The file is opened and closed for each line, so each line is on disk when the call returns
       and several objects can append to the same journal. */
    f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s ", TEST_PLUGIN_NAME);
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

/* --- The host's interfaces as seen from C --- */

typedef struct Unknown Unknown;
typedef struct UnknownVtbl {
    HRESULT (*QueryInterface)(Unknown*, const Guid*, void**);
    uint32_t (*AddRef)(Unknown*);
    uint32_t (*Release)(Unknown*);
} UnknownVtbl;
struct Unknown {
    const UnknownVtbl* vtbl;
};

typedef struct Header Header;
typedef struct HeaderVtbl {
    HRESULT (*QueryInterface)(Header*, const Guid*, void**);
    uint32_t (*AddRef)(Header*);
    uint32_t (*Release)(Header*);
    HRESULT (*FieldCount)(Header*, int32_t*);
    HRESULT (*Field)(Header*, int32_t, BSTR*);
    HRESULT (*FieldValue)(Header*, int32_t, BSTR*);
    HRESULT (*FieldValueByName)(Header*, BSTR, BSTR*);
    HRESULT (*DoesFieldExist)(Header*, BSTR, int16_t*);
    HRESULT (*ClientEMailAddress)(Header*, BSTR*);
    HRESULT (*ClientPOPServerName)(Header*, BSTR*);
} HeaderVtbl;
struct Header {
    const HeaderVtbl* vtbl;
};

typedef struct Host Host;
typedef struct HostVtbl {
    HRESULT (*QueryInterface)(Host*, const Guid*, void**);
    uint32_t (*AddRef)(Host*);
    uint32_t (*Release)(Host*);
    HRESULT (*HostVersion)(Host*, uint32_t*);
    HRESULT (*HostStatus)(Host*, uint32_t*);
} HostVtbl;
struct Host {
    const HostVtbl* vtbl;
};

/* --- The plug-in object --- */

typedef struct Plugin Plugin;
typedef struct SetupPart SetupPart;

/* The first three slots match UnknownVtbl, so a Plugin pointer can also be handed out where the
   unknown interface is asked for. */
typedef struct PluginVtbl {
    HRESULT (*QueryInterface)(Plugin*, const Guid*, void**);
    uint32_t (*AddRef)(Plugin*);
    uint32_t (*Release)(Plugin*);
    HRESULT (*InternalName)(Plugin*, BSTR*);
    HRESULT (*FriendlyName)(Plugin*, BSTR*);
    HRESULT (*Version)(Plugin*, int32_t*);
    HRESULT (*Init)(Plugin*, Unknown*);
    HRESULT (*Free)(Plugin*);
    HRESULT (*ProcessMailMessage)(Plugin*, Header*, float*);
    HRESULT (*AfterProcessMailMessage)(Plugin*, Header*, float);
    /* Revision 0 ends here; what follows is either the two last methods or,
     * in a revision 0 build, two traps that record a broken rule. */
    HRESULT (*GiveReasonOfDecision)(Plugin*, BSTR*);
    HRESULT (*CapabilityFlags)(Plugin*, uint32_t*);
} PluginVtbl;

typedef struct SetupVtbl {
    HRESULT (*QueryInterface)(SetupPart*, const Guid*, void**);
    uint32_t (*AddRef)(SetupPart*);
    uint32_t (*Release)(SetupPart*);
    HRESULT (*OpenSettingsDialog)(SetupPart*);
    HRESULT (*CustomizeRule)(SetupPart*, BSTR, BSTR*, int64_t*);
} SetupVtbl;

/* Embedded in Plugin with its own table pointer, so &plugin->setup is a second interface pointer
   to the same object; owner leads back to it. */
struct SetupPart {
    const SetupVtbl* vtbl;
    Plugin* owner;
};

struct Plugin {
    const PluginVtbl* vtbl;
    SetupPart setup;
    /* Starts at 1 for the caller of DllGetClassObject; the setup interface counts on the same
       field. */
    uint32_t refs;
    /* The reference obtained in Init; Free or the last Release gives it back, whichever comes
       first. */
    Host* host;
    /* Large enough for the 5000 letters of @long plus its terminator, and for any parameter value,
       which param cuts to 255 characters. */
    char reason[6000];
    /* What GiveReasonOfDecision returns; each ProcessMailMessage sets it again, to S_OK unless
       reasonhr is given. */
    HRESULT reasonResult;
};

static HRESULT P_QueryInterface(Plugin* self, const Guid* iid, void** out);

static uint32_t P_AddRef(Plugin* self)
{
    ++self->refs;
    /* The count after the change is journaled, so a test can check that the host's AddRef and
       Release calls balance. */
    journal("AddRef %u", self->refs);
    return self->refs;
}

static uint32_t P_Release(Plugin* self)
{
    uint32_t n = --self->refs;
    journal("Release %u", n);
    /* At zero the host is released too if Free was never called; freeing the block also frees the
       embedded setup part. */
    if (n == 0) {
        if (self->host)
            self->host->vtbl->Release(self->host);
        free(self);
    }
    return n;
}

static HRESULT P_InternalName(Plugin* self, BSTR* out)
{
    (void)self;
    journal("InternalName");
    *out = newAsciiString(TEST_PLUGIN_NAME);
    return S_OK;
}

static HRESULT P_FriendlyName(Plugin* self, BSTR* out)
{
    (void)self;
    journal("FriendlyName");
    *out = newAsciiString("Test plug-in " TEST_PLUGIN_NAME);
    return S_OK;
}

static HRESULT P_Version(Plugin* self, int32_t* out)
{
    (void)self;
    journal("Version");
    *out = (int32_t)(((uint32_t)TEST_PLUGIN_MINOR << 16) | (uint32_t)TEST_PLUGIN_REVISION);
    return S_OK;
}

static HRESULT P_Init(Plugin* self, Unknown* parent)
{
    void* out = NULL;
    /* Status starts at 99 and version at 0, so the journal shows when the host calls were never
       made. */
    uint32_t version = 0, status = 99;
    /* A NULL parent is journaled as E_POINTER instead of being queried; a successful query has
       already counted the reference kept in host. */
    HRESULT hr = parent ? parent->vtbl->QueryInterface(parent, &kIidClientSideMailFilter, &out) : E_POINTER;
    /* Both a success code and a non-NULL pointer are needed before host is used. */
    if (hr >= 0 && out) {
        self->host = out;
        self->host->vtbl->HostVersion(self->host, &version);
        self->host->vtbl->HostStatus(self->host, &status);
    }
    journal("Init qi=%08X version=%08X status=%u", (uint32_t)hr, version, status);
#ifdef TEST_PLUGIN_RELEASE_HOST_IN_INIT
    /* Two releases against the one reference the query gave; clearing host keeps Free and the last
       Release from adding a third. */
    if (self->host) {
        self->host->vtbl->Release(self->host);
        self->host->vtbl->Release(self->host);
        self->host = NULL;
    }
#endif
    /* The configured result is returned whether or not the host query succeeded. */
    return TEST_PLUGIN_INIT_RESULT;
}

static HRESULT P_Free(Plugin* self)
{
    journal("Free");
    /* Clearing host after releasing it keeps the last P_Release from releasing it a second time. */
    if (self->host) {
        self->host->vtbl->Release(self->host);
        self->host = NULL;
    }
    return S_OK;
}

/* The value of key in the parameters ("k=v;..."), or NULL; a bare key gives "". */
static const char* param(const char* params, const char* key, char* buf, size_t size)
{
    size_t klen = strlen(key);
    const char* p = params;
    while (p && *p) {
        const char* end = strchr(p, ';');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        /* The '=' test keeps a key from matching a longer one: for key "reason" the part
           "reasonhr=80004005" is skipped because the character after "reason" is 'h'; key "hr"
           then finds its own part. */
        if (len >= klen && strncmp(p, key, klen) == 0 && (len == klen || p[klen] == '=')) {
            size_t vlen = len == klen ? 0 : len - klen - 1;
            /* Values are cut to size - 1 characters; with the 256-byte buffers below that is 255. */
            if (vlen >= size)
                vlen = size - 1;
            memcpy(buf, len == klen ? "" : p + klen + 1, vlen);
            buf[vlen] = 0;
            return buf;
        }
        /* Without a further ';' this was the last part and the loop ends; a NULL params string
           finds nothing. */
        p = end ? end + 1 : NULL;
    }
    return NULL;
}

static void probe(Header* h)
{
    /* Count starts at -1 and exists at 7, values a host does not produce, so the journal shows
       when the host left them unwritten. */
    int32_t count = -1, i;
    BSTR s = NULL, name;
    int16_t exists = 7;
    HRESULT hr = h->vtbl->FieldCount(h, &count);
    journal("probe FieldCount hr=%08X count=%d", (uint32_t)hr, count);
    /* The loop runs one index past the last field (0 to 3 for three fields), so the journal also
       records how the host answers an index out of range; a count of -1 runs it zero times. */
    for (i = 0; i <= count; ++i) {
        char *n = NULL, *v = NULL;
        HRESULT h1, h2;
        BSTR fn = NULL, fv = NULL;
        h1 = h->vtbl->Field(h, i, &fn);
        h2 = h->vtbl->FieldValue(h, i, &fv);
        n = stringText(fn);
        v = stringText(fv);
        journal("probe Field %d hr=%08X name=%s value hr=%08X value=%s", i, (uint32_t)h1, n, (uint32_t)h2, v);
        free(n);
        free(v);
        freeString(fn);
        freeString(fv);
    }
    /* The name is asked in capitals here and in lower case below, so the journal shows how the
       host matches field names. */
    name = newAsciiString("SUBJECT");
    hr = h->vtbl->DoesFieldExist(h, name, &exists);
    journal("probe DoesFieldExist SUBJECT hr=%08X exists=%d", (uint32_t)hr, exists);
    hr = h->vtbl->FieldValueByName(h, name, &s);
    {
        char* t = stringText(s);
        journal("probe FieldValueByName SUBJECT hr=%08X value=%s", (uint32_t)hr, t);
        free(t);
    }
    freeString(s);
    s = NULL;
    freeString(name);
    name = newAsciiString("x-tarnock-pluginruleparameters");
    /* Reset so the answer to the earlier query cannot show through if the host leaves the value
       unwritten. */
    exists = 7;
    hr = h->vtbl->DoesFieldExist(h, name, &exists);
    journal("probe DoesFieldExist parameters hr=%08X exists=%d", (uint32_t)hr, exists);
    freeString(name);
    hr = h->vtbl->ClientEMailAddress(h, &s);
    {
        char* t = stringText(s);
        /* The null flag tells a NULL string from an empty one; both print as empty text. */
        journal("probe ClientEMailAddress hr=%08X null=%d value=%s", (uint32_t)hr, s == NULL, t);
        free(t);
    }
    freeString(s);
    s = NULL;
    hr = h->vtbl->ClientPOPServerName(h, &s);
    {
        char* t = stringText(s);
        journal("probe ClientPOPServerName hr=%08X null=%d value=%s", (uint32_t)hr, s == NULL, t);
        free(t);
    }
    freeString(s);
    /* A plug-in may hold the header object for a while. */
    h->vtbl->AddRef(h);
    /* The pair leaves the header's count where it was, and the journal shows whether either call
       fails. */
    h->vtbl->Release(h);
}

static HRESULT P_ProcessMailMessage(Plugin* self, Header* h, float* isSpam)
{
    BSTR name = newAsciiString("X-TARNOCK-PLUGINRULEPARAMETERS");
    BSTR value = NULL;
    char* params;
    char buf[256];
    HRESULT hr = h->vtbl->FieldValueByName(h, name, &value), result = S_OK;
    freeString(name);
    /* A failed lookup leaves value NULL, which gives empty parameters and so the defaults for
       every key below. */
    params = stringText(value);
    freeString(value);
    journal("ProcessMailMessage hr=%08X params=%s", (uint32_t)hr, params);

    *isSpam = 0.0f;
    /* Without r the answer stays 0; @env reads the variable and falls back to "0" when it is
       unset, and text that is no number also gives 0. */
    if (param(params, "r", buf, sizeof buf)) {
        const char* own = getenv("TARNOCK_TEST_PLUGIN_ISSPAM");
        *isSpam = (float)strtod(strcmp(buf, "@env") == 0 ? (own ? own : "0") : buf, NULL);
    }
    /* The value is hexadecimal, so hr=80004005 makes the method return E_FAIL after isSpam has
       been written. */
    if (param(params, "hr", buf, sizeof buf))
        result = (HRESULT)strtoul(buf, NULL, 16);
    /* Reset for each message, so a reason or result set for an earlier message does not carry
       over. */
    self->reasonResult = S_OK;
    if (param(params, "reasonhr", buf, sizeof buf))
        self->reasonResult = (HRESULT)strtoul(buf, NULL, 16);
    self->reason[0] = 0;
    if (param(params, "reason", buf, sizeof buf)) {
        if (strcmp(buf, "@long") == 0) {
            /* 5000 letters and a terminator at index 5000 fit the 6000-byte buffer. */
            memset(self->reason, 'x', 5000);
            self->reason[5000] = 0;
        } else if (strcmp(buf, "@lines") == 0) {
            /* Carriage return, line feed and tab, to see how the host treats control characters in
               a reason. */
            strcpy(self->reason, "first\r\nsecond\tthird");
        } else {
            strcpy(self->reason, buf);
        }
    }
    if (param(params, "releasehost", buf, sizeof buf) && self->host)
        self->host->vtbl->Release(self->host);
    if (param(params, "probe", buf, sizeof buf))
        probe(h);
    free(params);
    return result;
}

static HRESULT P_AfterProcessMailMessage(Plugin* self, Header* h, float wasSpam)
{
    /* The field is looked up in lower case here but in capitals in ProcessMailMessage. */
    BSTR name = newAsciiString("x-tarnock-pluginruleparameters");
    BSTR value = NULL;
    char* params;
    /* Only afterhr is read from this buffer, so 63 characters are enough. */
    char buf[64];
    HRESULT result = S_OK;
    (void)self;
    BSTR decisionName = newAsciiString("x-tarnock-userdecision");
    BSTR decisionValue = NULL;
    char* decision;
    /* Starts at 0, so a host that leaves it unwritten gives the journal line without a decision. */
    int16_t decided = 0;
    h->vtbl->FieldValueByName(h, name, &value);
    freeString(name);
    params = stringText(value);
    freeString(value);
    /* The user's decision, which a confirmation poll hands over as a field. */
    h->vtbl->DoesFieldExist(h, decisionName, &decided);
    h->vtbl->FieldValueByName(h, decisionName, &decisionValue);
    freeString(decisionName);
    decision = stringText(decisionValue);
    freeString(decisionValue);
    if (decided)
        journal("AfterProcessMailMessage was=%g decision=%s", (double)wasSpam, decision);
    else
        journal("AfterProcessMailMessage was=%g", (double)wasSpam);
    free(decision);
    if (param(params, "afterhr", buf, sizeof buf))
        result = (HRESULT)strtoul(buf, NULL, 16);
    free(params);
    return result;
}

#if TEST_PLUGIN_REVISION != 0
static HRESULT P_GiveReasonOfDecision(Plugin* self, BSTR* out)
{
    journal("GiveReasonOfDecision");
    *out = self->reason[0] ? newAsciiString(self->reason) : NULL;
    /* The result comes from reasonhr alone, independent of whether a reason string was handed out;
       with no reason set the output is NULL. */
    return self->reasonResult;
}

static HRESULT P_CapabilityFlags(Plugin* self, uint32_t* out)
{
    (void)self;
    journal("CapabilityFlags");
    *out = TEST_PLUGIN_CAPS;
    return S_OK;
}

#else
static HRESULT Trap_GiveReasonOfDecision(Plugin* self, BSTR* out)
{
    (void)self;
    /* Only a host that reads past the eight methods of revision 0 can reach these; the VIOLATION
       line lets the test catch it. */
    journal("VIOLATION GiveReasonOfDecision");
    *out = NULL;
    return E_FAIL;
}

static HRESULT Trap_CapabilityFlags(Plugin* self, uint32_t* out)
{
    (void)self;
    journal("VIOLATION CapabilityFlags");
    *out = 0;
    return E_FAIL;
}
#endif

/* Positional initialisation: the order here must match the slot order of PluginVtbl. */
static const PluginVtbl kPluginVtbl = {
    P_QueryInterface, P_AddRef, P_Release, P_InternalName, P_FriendlyName, P_Version, P_Init, P_Free,
    P_ProcessMailMessage, P_AfterProcessMailMessage,
#if TEST_PLUGIN_REVISION == 0
    Trap_GiveReasonOfDecision, Trap_CapabilityFlags,
#else
    P_GiveReasonOfDecision, P_CapabilityFlags,
#endif
};

/* The setup interface: a second table on the same object. */

static HRESULT S_QueryInterface(SetupPart* self, const Guid* iid, void** out)
{
    /* Every unknown method forwards to the owner, so both interfaces share one count and answer
       each query alike. */
    return P_QueryInterface(self->owner, iid, out);
}

static uint32_t S_AddRef(SetupPart* self)
{
    return P_AddRef(self->owner);
}

static uint32_t S_Release(SetupPart* self)
{
    return P_Release(self->owner);
}

static HRESULT S_OpenSettingsDialog(SetupPart* self)
{
    (void)self;
    journal("OpenSettingsDialog");
    return S_OK;
}

static HRESULT S_CustomizeRule(SetupPart* self, BSTR oldParams, BSTR* newParams, int64_t* cookie)
{
    (void)self;
    (void)cookie;
    /* The old parameters are copied into at most 127 characters; the cast keeps only the low byte
       of each unit. */
    char old[128] = "";
    uint32_t i;
    /* Copying stops at the first zero unit or when one place is left for the terminator. */
    for (i = 0; oldParams && oldParams[i] && i + 1 < sizeof old; ++i)
        old[i] = (char)oldParams[i];
    old[i] = 0;
    journal("CustomizeRule [%s]", old);
    *newParams = NULL;
#if TEST_PLUGIN_CUSTOMIZE_RESULT == 0
    /* New parameters with a comma and a line break, which a rule must not keep. */
    *newParams = newAsciiString("level=3,strict\r\nsecond line");
#endif
    /* With the default E_NOTIMPL nothing is handed back; with 0 the caller owns the new string. */
    return (HRESULT)TEST_PLUGIN_CUSTOMIZE_RESULT;
}

static const SetupVtbl kSetupVtbl = {
    S_QueryInterface, S_AddRef, S_Release, S_OpenSettingsDialog, S_CustomizeRule,
};

static HRESULT P_QueryInterface(Plugin* self, const Guid* iid, void** out)
{
    *out = NULL;
    /* Both interfaces give the same main pointer, so a host comparing identities through the
       unknown interface sees one object. */
    if (sameGuid(iid, &kIidFilterPlugin) || sameGuid(iid, &kIidUnknown)) {
        journal("QueryInterface IFilterPlugin");
        P_AddRef(self);
        *out = self;
        return S_OK;
    }
    /* The query is journaled even when the build does not answer it, so a test sees that the host
       asked; without TEST_PLUGIN_SETUP it falls through to E_NOINTERFACE. */
    if (sameGuid(iid, &kIidFilterPluginSetup)) {
        journal("QueryInterface IFilterPluginSetup");
#if TEST_PLUGIN_SETUP
        P_AddRef(self);
        *out = &self->setup;
        return S_OK;
#endif
    }
    return E_NOINTERFACE;
}

#ifdef TEST_PLUGIN_NO_EXPORT
/* Under another name the function is still built and exported, but a lookup of DllGetClassObject
   finds nothing. */
#define GET_CLASS_OBJECT_NAME GetClassObjectUnderAnotherName
#else
#define GET_CLASS_OBJECT_NAME DllGetClassObject
#endif

/* Default visibility keeps the function exported even when the library is built with hidden
   symbols. */
__attribute__((visibility("default"))) HRESULT GET_CLASS_OBJECT_NAME(const Guid* clsid, const Guid* iid, void** out)
{
    Plugin* p;
    /* The caller's *out is read before it is cleared, so out must point at a writable pointer; the
       journal records whether it came in NULL. */
    journal("DllGetClassObject clsid-is-plugin=%d iid-is-plugin=%d out-null=%d", sameGuid(clsid, &kIidFilterPlugin),
            sameGuid(iid, &kIidFilterPlugin), *out == NULL);
    *out = NULL;
#ifdef TEST_PLUGIN_GETCLASS_RESULT
    /* Fails before anything is allocated, with *out already NULL. */
    return TEST_PLUGIN_GETCLASS_RESULT;
#endif
    /* Only the interface id is checked; the class id is journaled but any value is accepted. */
    if (!sameGuid(iid, &kIidFilterPlugin))
        return E_NOINTERFACE;
    /* calloc leaves host NULL, reason empty and reasonResult S_OK. */
    p = calloc(1, sizeof(Plugin));
    if (!p)
        return E_FAIL;
    p->vtbl = &kPluginVtbl;
    p->setup.vtbl = &kSetupVtbl;
    p->setup.owner = p;
    p->refs = 1;
    *out = p;
    return S_OK;
}
