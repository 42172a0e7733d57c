/*
 * Turns the configured module names into plugin records, sorts their hooks into one list per slot
 * and calls those lists for the server. modules_load fills the table; modules_call_init builds the
 * lists and creates the data of modules that have an init hook. The modules_call_* functions all
 * go through dispatch, which walks one list in configuration order until a hook answers something
 * other than HANDLER_GO_ON. modules_free runs the cleanup hooks and then releases the table. The
 * order of these calls matters: before modules_call_init there are no lists, and dispatch answers
 * HANDLER_GO_ON without calling a hook.
 */
#include "public/kyui/httpd/plugin.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/server.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/plugin", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/plugin";

// The values index plugin_table::slots and kSlotNames. A new slot goes before PLUGIN_FUNC_SIZEOF
// and needs a name there, a case in hook_of, an entry in kOrder and, if its hook takes no
// connection, a test in is_connection_slot.
enum {
  PLUGIN_FUNC_UNSET,
  PLUGIN_FUNC_HANDLE_URI_CLEAN,
  PLUGIN_FUNC_HANDLE_URI_RAW,
  PLUGIN_FUNC_HANDLE_REQUEST_DONE,
  PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE,
  PLUGIN_FUNC_HANDLE_TRIGGER,
  PLUGIN_FUNC_HANDLE_SIGHUP,
  PLUGIN_FUNC_HANDLE_SUBREQUEST,
  PLUGIN_FUNC_HANDLE_SUBREQUEST_START,
  PLUGIN_FUNC_HANDLE_DOCROOT,
  PLUGIN_FUNC_HANDLE_PHYSICAL,
  PLUGIN_FUNC_CONNECTION_RESET,
  PLUGIN_FUNC_INIT,
  PLUGIN_FUNC_CLEANUP,
  PLUGIN_FUNC_SET_DEFAULTS,
  PLUGIN_FUNC_SIZEOF,
};

// Indexed by slot, in the order of the enum. The slots with an empty name have no case in hook_of,
// so no list is built for them.
const char* const kSlotNames[PLUGIN_FUNC_SIZEOF] = {
    "", "PLUGIN_FUNC_HANDLE_URI_CLEAN", "PLUGIN_FUNC_HANDLE_URI_RAW", "PLUGIN_FUNC_HANDLE_REQUEST_DONE",
    "PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE", "PLUGIN_FUNC_HANDLE_TRIGGER", "PLUGIN_FUNC_HANDLE_SIGHUP",
    "PLUGIN_FUNC_HANDLE_SUBREQUEST", "PLUGIN_FUNC_HANDLE_SUBREQUEST_START", "PLUGIN_FUNC_HANDLE_DOCROOT",
    "PLUGIN_FUNC_HANDLE_PHYSICAL", "PLUGIN_FUNC_CONNECTION_RESET", "", "PLUGIN_FUNC_CLEANUP",
    "PLUGIN_FUNC_SET_DEFAULTS"};

// The version is set along with the name because modules_call_init compares it with kPluginVersion
// for modules that have an init hook.
void set_name(plugin* p, const char* name) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr(name);
}

// Present by name only: version and name, no hooks.
int mod_mysql_vhost_plugin_init(plugin* p) {
  set_name(p, "mysql_vhost");
  return 0;
}

// Not available in this build: registered without a name or hooks.
int mod_magnet_plugin_init(plugin*) { return -1; }

struct module_entry {
  const char* init_name;
  int (*init)(plugin*);
};

// One token gives both the lookup text and the function, so they cannot drift apart. modules_load
// adds the same "_plugin_init" suffix to the configured name before comparing.
#define ENTRY(module) {#module "_plugin_init", module##_plugin_init}
const module_entry kModules[] = {
    ENTRY(mod_indexfile), ENTRY(mod_dirlisting), ENTRY(mod_staticfile), ENTRY(mod_access),
    ENTRY(mod_accesslog), ENTRY(mod_alias), ENTRY(mod_auth), ENTRY(mod_cgi), ENTRY(mod_cml),
    ENTRY(mod_compress), ENTRY(mod_evasive), ENTRY(mod_evhost), ENTRY(mod_expire),
    ENTRY(mod_extforward), ENTRY(mod_fastcgi), ENTRY(mod_flv_streaming), ENTRY(mod_magnet),
    ENTRY(mod_mysql_vhost), ENTRY(mod_proxy), ENTRY(mod_redirect), ENTRY(mod_rewrite),
    ENTRY(mod_rrdtool), ENTRY(mod_scgi), ENTRY(mod_secdownload), ENTRY(mod_setenv),
    ENTRY(mod_simple_vhost), ENTRY(mod_skeleton), ENTRY(mod_ssi), ENTRY(mod_status),
    ENTRY(mod_trigger_b4_dl), ENTRY(mod_userdir), ENTRY(mod_usertrack), ENTRY(mod_webdav),
};

// Maps a slot to its plugin field; null means the module has no such hook. The hooks have two
// signatures, so they travel as void* and dispatch casts them back to the type that
// is_connection_slot picks. A wrong pairing would call a function with the wrong arguments.
void* hook_of(const plugin* p, int slot) {
  switch (slot) {
    case PLUGIN_FUNC_HANDLE_URI_CLEAN: return reinterpret_cast<void*>(p->uri_clean);
    case PLUGIN_FUNC_HANDLE_URI_RAW: return reinterpret_cast<void*>(p->uri_raw);
    case PLUGIN_FUNC_HANDLE_REQUEST_DONE: return reinterpret_cast<void*>(p->request_done);
    case PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE: return reinterpret_cast<void*>(p->connection_close);
    case PLUGIN_FUNC_HANDLE_TRIGGER: return reinterpret_cast<void*>(p->trigger);
    case PLUGIN_FUNC_HANDLE_SIGHUP: return reinterpret_cast<void*>(p->sighup);
    case PLUGIN_FUNC_HANDLE_SUBREQUEST: return reinterpret_cast<void*>(p->subrequest);
    case PLUGIN_FUNC_HANDLE_SUBREQUEST_START: return reinterpret_cast<void*>(p->subrequest_start);
    case PLUGIN_FUNC_HANDLE_DOCROOT: return reinterpret_cast<void*>(p->docroot);
    case PLUGIN_FUNC_HANDLE_PHYSICAL: return reinterpret_cast<void*>(p->physical);
    case PLUGIN_FUNC_CONNECTION_RESET: return reinterpret_cast<void*>(p->connection_reset);
    case PLUGIN_FUNC_CLEANUP: return reinterpret_cast<void*>(p->cleanup);
    case PLUGIN_FUNC_SET_DEFAULTS: return reinterpret_cast<void*>(p->set_defaults);
  }
  return nullptr;
}

bool is_connection_slot(int slot) {
  return slot != PLUGIN_FUNC_HANDLE_TRIGGER && slot != PLUGIN_FUNC_HANDLE_SIGHUP && slot != PLUGIN_FUNC_CLEANUP &&
         slot != PLUGIN_FUNC_SET_DEFAULTS;
}

// Returns the first valid answer other than HANDLER_GO_ON, and later modules are then not asked.
// If three modules would answer 1, 2 and 1, the second one's HANDLER_FINISHED is returned and the
// third is not called.
int dispatch(server* srv, plugin_table* pt, int slot, connection* con) {
  const bool per_connection = is_connection_slot(slot);
  if (!pt->slots || !pt->slots[slot]) return HANDLER_GO_ON;
  plugin** list = pt->slots[slot];
  for (size_t i = 0; i < pt->used && list[i]; ++i) {
    plugin* p = list[i];
    if (slot == PLUGIN_FUNC_CLEANUP && !p->data) continue;  // its init failed: nothing to free
    int r;
    if (per_connection) {
      r = reinterpret_cast<plugin_connection_hook>(hook_of(p, slot))(srv, con, p->data);
    } else {
      r = reinterpret_cast<plugin_server_hook>(hook_of(p, slot))(srv, p->data);
    }
    if (r == HANDLER_GO_ON) continue;
    // The answers passed on are 2 to 6. A 0 or a 7 falls through, is logged with the slot and
    // module name, and becomes HANDLER_ERROR.
    if (r >= HANDLER_FINISHED && r <= HANDLER_WAIT_FOR_FD) return r;
    if (per_connection) {
      errorlog_write(srv, kSrc, __LINE__, "sbs", kSlotNames[slot], p->name, "unknown state");
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sbsd", kSlotNames[slot], p->name, "unknown state:", r);
    }
    return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_trigger_b4_dl_plugin_init(plugin*) { return -1; }

// Configuration order becomes table order and later the order of the hooks in each slot. A
// repeated name is logged and still gets its own record. On an unknown name the modules before it
// stay in the table for modules_free to release.
int modules_load(server* srv, plugin_table* pt) {
  const array* modules = srv->server_options.modules;
  for (size_t i = 0; i < modules->used; ++i) {
    const buffer* name = static_cast<const data_string*>(modules->data[i])->value;
    for (size_t j = 0; j < i; ++j) {
      if (buf_equal(name, static_cast<const data_string*>(modules->data[j])->value)) {
        errorlog_write(srv, kSrc, __LINE__, "sbs", "Cannot load plugin", name,
                       "more than once, please fix your config (httpd may not accept such configs in future releases)");
      }
    }
    // The zeroed record matters: hook_of and dispatch read a null field as something the module
    // does not provide.
    plugin* p = static_cast<plugin*>(calloc(1, sizeof(plugin)));
    force_assert(NULL != p);
    std::string init_name = std::string(name->ptr ? name->ptr : "", buf_length(name)) + "_plugin_init";
    const module_entry* found = nullptr;
    for (const module_entry& m : kModules) {
      if (init_name == m.init_name) found = &m;
    }
    if (!found) {
      free(p);
      return -1;
    }
    // A module that returns -1 here, such as mod_magnet, still takes its place in the table and
    // counts in the numbering of those after it.
    found->init(p);
    if (pt->used == pt->size) {
      // Capacity grows 0, 4, 8 and so on, so the fifth module causes the second allocation.
      size_t n = pt->size ? pt->size + 4 : 4;
      pt->ptr = static_cast<plugin**>(vector_realloc(pt->ptr, sizeof(plugin*), n, pt->used));
      pt->size = n;
    }
    pt->ptr[pt->used++] = p;
  }
  return 0;
}

// Needs the table already filled, since the lists are sized from pt->used. It stops at the first
// failing module, whose hooks are by then listed; modules after it have neither list entries nor
// data.
int modules_call_init(server* srv, plugin_table* pt) {
  pt->slots = static_cast<plugin***>(calloc(PLUGIN_FUNC_SIZEOF, sizeof(plugin**)));
  force_assert(NULL != pt->slots);
  // Each slot has its own list, so the order here does not change the result. The outer loop over
  // the modules sets the order inside a list.
  static const int kOrder[] = {
      PLUGIN_FUNC_HANDLE_URI_CLEAN, PLUGIN_FUNC_HANDLE_URI_RAW, PLUGIN_FUNC_HANDLE_REQUEST_DONE,
      PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE, PLUGIN_FUNC_HANDLE_TRIGGER, PLUGIN_FUNC_HANDLE_SIGHUP,
      PLUGIN_FUNC_HANDLE_SUBREQUEST, PLUGIN_FUNC_HANDLE_SUBREQUEST_START, PLUGIN_FUNC_HANDLE_DOCROOT,
      PLUGIN_FUNC_HANDLE_PHYSICAL, PLUGIN_FUNC_CONNECTION_RESET, PLUGIN_FUNC_CLEANUP, PLUGIN_FUNC_SET_DEFAULTS};
  for (size_t i = 0; i < pt->used; ++i) {
    plugin* p = pt->ptr[i];
    for (int slot : kOrder) {
      if (!hook_of(p, slot)) continue;
      plugin**& list = pt->slots[slot];
      if (!list) {
        // One place more than there are modules, zeroed. A module enters a slot at most once, so
        // the last place stays null and ends the scan below.
        list = static_cast<plugin**>(calloc(pt->used + 1, sizeof(plugin*)));
        force_assert(NULL != list);
      }
      size_t k = 0;
      while (list[k]) ++k;
      list[k] = p;
    }
    if (p->init) {
      void* data = p->init();
      if (!data) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "plugin-init failed for module", p->name);
        return HANDLER_ERROR;
      }
      p->data = data;
      // The first module gets 1, leaving 0 unused. The write goes through plugin_data_base, so a
      // module's data must begin with that field.
      static_cast<plugin_data_base*>(data)->id = i + 1;
      // p->data is already set, so a module refused for its version still gets its cleanup hook
      // called by modules_free.
      if (p->version != kPluginVersion) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "plugin-version doesn't match httpd-version for", p->name);
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

// Cleanup comes first because the hooks need the records, the lists and the module data. That data
// is not freed here; it is left to the hooks.
void modules_free(server* srv, plugin_table* pt) {
  modules_call_cleanup(srv, pt);
  for (size_t i = 0; i < pt->used; ++i) {
    buf_delete(pt->ptr[i]->name);
    free(pt->ptr[i]);
  }
  if (pt->slots) {
    for (int s = 0; s < PLUGIN_FUNC_SIZEOF; ++s) free(pt->slots[s]);
    free(pt->slots);
  }
  free(pt->ptr);
  pt->ptr = nullptr;
  pt->slots = nullptr;
  pt->used = pt->size = 0;
}

#define CON_DISPATCH(fn, slot) \
  int fn(server* srv, plugin_table* p, connection* con) { return dispatch(srv, p, slot, con); }
// Passes a null connection, which dispatch does not hand to server hooks. The macro chosen for a
// slot must therefore agree with is_connection_slot.
#define SRV_DISPATCH(fn, slot) \
  int fn(server* srv, plugin_table* p) { return dispatch(srv, p, slot, nullptr); }

CON_DISPATCH(modules_call_uri_clean, PLUGIN_FUNC_HANDLE_URI_CLEAN)
CON_DISPATCH(modules_call_uri_raw, PLUGIN_FUNC_HANDLE_URI_RAW)
CON_DISPATCH(modules_call_request_done, PLUGIN_FUNC_HANDLE_REQUEST_DONE)
CON_DISPATCH(modules_call_connection_close, PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE)
CON_DISPATCH(modules_call_subrequest, PLUGIN_FUNC_HANDLE_SUBREQUEST)
CON_DISPATCH(modules_call_subrequest_start, PLUGIN_FUNC_HANDLE_SUBREQUEST_START)
CON_DISPATCH(modules_call_docroot, PLUGIN_FUNC_HANDLE_DOCROOT)
CON_DISPATCH(modules_call_physical, PLUGIN_FUNC_HANDLE_PHYSICAL)
CON_DISPATCH(modules_call_connection_reset, PLUGIN_FUNC_CONNECTION_RESET)
SRV_DISPATCH(modules_call_trigger, PLUGIN_FUNC_HANDLE_TRIGGER)
SRV_DISPATCH(modules_call_sighup, PLUGIN_FUNC_HANDLE_SIGHUP)
SRV_DISPATCH(modules_call_cleanup, PLUGIN_FUNC_CLEANUP)
SRV_DISPATCH(modules_call_set_defaults, PLUGIN_FUNC_SET_DEFAULTS)

}  // namespace httpd
