/*
 * Builds the server's own pages in memory and keeps the counters they show. The server drives it
 * through the hooks set in mod_status_plugin_init: settings are read once into one entry per
 * configuration block, and status_uri_clean then merges those entries for each request, compares
 * the path with the configured URLs and queues the page that matches. The figures come from two
 * other hooks: status_request_done counts finished requests, and status_trigger closes an interval
 * by moving its sums into a five-slot ring and the running total. All hooks share one status_data,
 * whose merged settings hold only for the request being handled.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Pages about the running server: status (HTML, "?auto" text, "?json"), configuration and
// the named counters. Counts requests and outgoing bytes per second.
namespace httpd {

namespace {

// The settings of one configuration block. The entries in status_data::blocks own their three
// buffers, while the copy in status_data::conf only borrows those pointers. An empty URL buffer
// switches the page concerned off.
struct status_options {
  buffer* status_url;
  buffer* config_url;
  buffer* statistics_url;
  unsigned short sort;
};

// State shared by all hooks, created by status_init and released by status_free.
struct status_data {
  size_t id;
  // Entry i belongs to srv->config_context->data[i], as status_set_defaults pushes one entry for
  // each in order.
  std::vector<status_options> blocks;
  // Merged settings of the current request, overwritten by status_uri_clean each time and so not
  // to be relied on between requests.
  status_options conf;
  // Sums for the interval still running; status_trigger stores them in the rings and sets them
  // back to zero.
  double traffic_cur_second = 0, requests_cur_second = 0;
  double traffic_ring[5] = {}, requests_ring[5] = {};
  // The slot written next, which once the ring is full is also the oldest one.
  size_t ring_ndx = 0;
  double bytes_rel = 0, requests_rel = 0, bytes_abs = 0, requests_abs = 0;
  buffer* module_list = buf_new();
};

// The parentheses value-initialise the object, so members without an initialiser of their own,
// such as the pointers in conf, start as zero.
void* status_init() { return new status_data(); }

// Frees the buffers through blocks only. The pointers in conf were taken from those same entries,
// so deleting them as well would free them twice.
int status_free(server*, void* d) {
  status_data* p = static_cast<status_data*>(d);
  for (status_options& o : p->blocks) {
    buf_delete(o.status_url);
    buf_delete(o.config_url);
    buf_delete(o.statistics_url);
  }
  buf_delete(p->module_list);
  delete p;
  return HANDLER_GO_ON;
}

int status_set_defaults(server* srv, void* d) {
  status_data* p = static_cast<status_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // The entry joins blocks before it is filled, so status_free also releases its buffers when
    // storing the values fails below. Sorting is on unless the configuration turns it off.
    p->blocks.push_back({buf_new(), buf_new(), buf_new(), 1});
    status_options& o = p->blocks.back();
    // The table holds the address of o.sort, which lies inside the vector. A later push_back may
    // move the entries, so this address must not be kept beyond the current iteration.
    const config_values_t table[] = {
        {"status.status-url", o.status_url, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"status.config-url", o.config_url, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"status.enable-sort", &o.sort, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"status.statistics-url", o.statistics_url, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

void append(buffer* b, const char* s) { buf_append_cstr(b, s); }
void append_int(buffer* b, long long v) { buf_append_int(b, v); }
// The format must take exactly one double. Text longer than 63 characters is cut off by snprintf
// rather than overflowing tmp.
void append_double(buffer* b, const char* fmt, double v) {
  char tmp[64];
  snprintf(tmp, sizeof tmp, fmt, v);
  buf_append_cstr(b, tmp);
}

// Value, blank, unit letter (blank when not scaled), unit text.
void append_scaled(buffer* b, double v, double base, bool whole, const char* unit) {
  const char letters[] = " kMGTPEZY";
  size_t i = 0;
  // Divides only while the value is above the base, so exactly 1000 with base 1000 stays unscaled.
  // With base 1024, 1536000 becomes 1500 and then about 1.46, giving "1.46 Mbyte". The limit of 8
  // keeps i on the last letter, Y.
  while (v > base && i < 8) {
    v /= base;
    ++i;
  }
  // The cast drops the fraction instead of rounding: 2500 with base 1000 becomes 2.5 and prints as
  // "2 kreq".
  if (whole) append_int(b, static_cast<long long>(v));
  else append_double(b, "%.2f", v);
  char mid[3] = {' ', letters[i], 0};
  append(b, mid);
  append(b, unit);
}

// Tells a connection waiting for its next request from one reading its first: both are in the read
// state, but only the former has an orig_uri. The letters, the state counts and the connection
// table all use this test, so they agree with each other.
bool keep_alive_waiting(const connection* c) { return c->state == CON_STATE_READ && !buf_is_empty(c->orig_uri); }

char state_letter(const connection* c) {
  return keep_alive_waiting(c) ? 'k' : connection_state_short(c->state)[0];
}

// Divides by five even while some slots have not been written yet, so the figure starts low: a
// single interval with 10 requests and four empty slots gives 2.
double average5(const double* ring) {
  double s = 0;
  for (int i = 0; i < 5; ++i) s += ring[i];
  return s / 5;
}

// Leaves the head element open so that status_html can add its style, refresh tag and script; the
// caller has to close it.
void document_head(buffer* b) {
  append(b,
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
         "         \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
         " <head>\n"
         "  <title>Status</title>\n");
}

const char kStyle[] =
    "  <style type=\"text/css\">\n"
    "    table.status { border: black solid thin; }\n"
    "    td { white-space: nowrap; }\n"
    "    td.int { background-color: #f0f0f0; text-align: right }\n"
    "    td.string { background-color: #f0f0f0; text-align: left }\n"
    "    th.status { background-color: black; color: white; font-weight: bold; }\n"
    "    a.sortheader { background-color: black; color: white; font-weight: bold; text-decoration: none; "
    "display: block; }\n"
    "    span.sortarrow { color: white; text-decoration: none; }\n"
    "  </style>\n";

// Sorts a table in the browser and depends on the markup written by header_cell and status_html.
// From the link, resort climbs four parents (th, tr, tbody, table) and takes childNodes[1] as the
// arrow span. It leaves row 0, the headings, in place. Cells whose class is exactly "int" compare
// by parseInt, so "120/4096" sorts as 120; others compare as lower-case text. A second click on
// the same column reverses the order.
const char kSortScript[] =
    "<script type=\"text/javascript\">\n"
    "<!--\n"
    "var sort_column;\n"
    "var prev_span = null;\n"
    "function get_inner_text(el) {\n"
    " if((typeof el == 'string')||(typeof el == 'undefined'))\n"
    "  return el;\n"
    " if(el.innerText)\n"
    "  return el.innerText;\n"
    " else {\n"
    "  var str = \"\";\n"
    "  var cs = el.childNodes;\n"
    "  var l = cs.length;\n"
    "  for (i=0;i<l;i++) {\n"
    "   if (cs[i].nodeType==1) str += get_inner_text(cs[i]);\n"
    "   else if (cs[i].nodeType==3) str += cs[i].nodeValue;\n"
    "  }\n"
    " }\n"
    " return str;\n"
    "}\n"
    "function sortfn(a,b) {\n"
    " var at = get_inner_text(a.cells[sort_column]);\n"
    " var bt = get_inner_text(b.cells[sort_column]);\n"
    " if (a.cells[sort_column].className == 'int') {\n"
    "  return parseInt(at)-parseInt(bt);\n"
    " } else {\n"
    "  aa = at.toLowerCase();\n"
    "  bb = bt.toLowerCase();\n"
    "  if (aa==bb) return 0;\n"
    "  else if (aa<bb) return -1;\n"
    "  else return 1;\n"
    " }\n"
    "}\n"
    "function resort(lnk) {\n"
    " var span = lnk.childNodes[1];\n"
    " var table = lnk.parentNode.parentNode.parentNode.parentNode;\n"
    " var rows = new Array();\n"
    " for (j=1;j<table.rows.length;j++)\n"
    "  rows[j-1] = table.rows[j];\n"
    " sort_column = lnk.parentNode.cellIndex;\n"
    " rows.sort(sortfn);\n"
    " if (prev_span != null) prev_span.innerHTML = '';\n"
    " if (span.getAttribute('sortdir')=='down') {\n"
    "  span.innerHTML = '&uarr;';\n"
    "  span.setAttribute('sortdir','up');\n"
    "  rows.reverse();\n"
    " } else {\n"
    "  span.innerHTML = '&darr;';\n"
    "  span.setAttribute('sortdir','down');\n"
    " }\n"
    " for (i=0;i<rows.length;i++)\n"
    "  table.tBodies[0].appendChild(rows[i]);\n"
    " prev_span = span;\n"
    "}\n"
    "-->\n"
    "</script>\n";

// Writes the value as it stands, so a caller passing text that came from a client must encode it
// first, as status_html does for the host name.
void row(buffer* b, const char* name, const std::string& value) {
  append(b, "<tr><td>");
  append(b, name);
  append(b, "</td><td class=\"string\">");
  buf_append(b, value.data(), value.size());
  append(b, "</td></tr>\n");
}

// Goes through a temporary buffer so that append_scaled, which writes to a buffer, can supply the
// string that row expects.
std::string scaled(double v, double base, bool whole, const char* unit) {
  buffer* t = buf_new();
  append_scaled(t, v, base, whole, unit);
  std::string s(t->ptr, buf_length(t));
  buf_delete(t);
  return s;
}

void heading_row(buffer* b, const char* text) {
  append(b, "<tr><th colspan=\"2\">");
  append(b, text);
  append(b, "</th></tr>\n");
}

// The span has to stay the second child of the link, directly after the plain text name, because
// resort in kSortScript finds it by that position.
void header_cell(buffer* b, const char* name, bool sort) {
  if (sort) {
    append(b, "<th class=\"status\"><a href=\"#\" class=\"sortheader\" onclick=\"resort(this);return false;\">");
    append(b, name);
    append(b, "<span class=\"sortarrow\">:</span></a></th>\n");
  } else {
    append(b, "<th class=\"status\">");
    append(b, name);
    append(b, "</th>\n");
  }
}

// Writes the HTML page in one pass: head, summary table, one letter per connection with a legend,
// then a table with one row per connection. Only the connections in srv->conns are shown; the pool
// of idle ones appears just in the text and JSON forms.
void status_html(server* srv, connection* con, status_data* p, buffer* b) {
  const time_t uptime = srv->loop_time - srv->startup_time;
  document_head(b);
  append(b, kStyle);
  const char* q = con->uri_query->ptr ? con->uri_query->ptr : "";
  // Recognised only at the very start of the query. "refresh=5" reloads every 5 seconds and
  // "refresh=1000000" is held to 604800, which is seven days. Zero, a negative number or text that
  // is not a number yields no tag.
  if (strncmp(q, "refresh=", 8) == 0) {
    const long r = atol(q + 8);
    if (r > 0) {
      append(b, "<meta http-equiv=\"refresh\" content=\"");
      append_int(b, r < 604800 ? r : 604800);
      append(b, "\">\n");
    }
  }
  if (p->conf.sort) append(b, kSortScript);
  append(b, " </head>\n <body>\n");
  append(b, "<h1>Server-Status (");
  buf_append_buffer(b, con->conf.server_tag);
  append(b, ")</h1>");
  append(b, "<table summary=\"status\" class=\"status\">");
  // the host and the name taken from it are the client's text: escaped
  buffer* host = buf_new();
  buf_append_encoded(host, con->uri_authority->ptr ? con->uri_authority->ptr : "", buf_length(con->uri_authority),
                     ENCODING_HTML);
  buf_append_cstr(host, " (");
  buf_append_encoded(host, con->server_name->ptr ? con->server_name->ptr : "", buf_length(con->server_name),
                     ENCODING_HTML);
  buf_append_cstr(host, ")");
  row(b, "Hostname", std::string(host->ptr, buf_length(host)));
  buf_delete(host);
  std::string up;
  // Each remainder is taken before the next division, so 93784 seconds becomes 1 day, 2 hours, 3
  // min and 4 s. Parts that are zero are left out below, except the seconds, so the text is never
  // empty.
  const long days = static_cast<long>(uptime / 86400), hours = static_cast<long>(uptime % 86400 / 3600),
             mins = static_cast<long>(uptime % 3600 / 60), secs = static_cast<long>(uptime % 60);
  if (days) up += std::to_string(days) + " days ";
  if (hours) up += std::to_string(hours) + " hours ";
  if (mins) up += std::to_string(mins) + " min ";
  up += std::to_string(secs) + " s";
  row(b, "Uptime", up);
  char started[64];
  struct tm tm;
  const time_t start = srv->startup_time;
  // Local time of the server. The format yields 19 characters for a four-digit year, well within
  // the array.
  strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", localtime_r(&start, &tm));
  row(b, "Started at", started);
  heading_row(b, "absolute (since start)");
  row(b, "Requests", scaled(p->requests_abs, 1000, true, "req"));
  row(b, "Traffic", scaled(p->bytes_abs, 1024, false, "byte"));
  // During the first second the averages divide by one second.
  const double span = uptime > 0 ? static_cast<double>(uptime) : 1.0;
  heading_row(b, "average (since start)");
  row(b, "Requests", scaled(p->requests_abs / span, 1000, true, "req/s"));
  row(b, "Traffic", scaled(p->bytes_abs / span, 1024, false, "byte/s"));
  heading_row(b, "average (5s sliding average)");
  row(b, "Requests", scaled(average5(p->requests_ring), 1000, true, "req/s"));
  row(b, "Traffic", scaled(average5(p->traffic_ring), 1024, false, "byte/s"));
  append(b, "</table>\n");

  append(b, "<hr />\n<pre>\n<b>");
  append_int(b, static_cast<long long>(srv->conns.used));
  append(b, " connections</b>\n");
  // One slot for each state from 0 to CON_STATE_CLOSE, plus a last one for values outside that
  // range, which must not be used as an index.
  size_t counts[CON_STATE_CLOSE + 2] = {};
  size_t keep_alive = 0;
  for (size_t i = 0; i < srv->conns.used; ++i) {
    const connection* c = srv->conns.ptr[i];
    // Tested first, so a waiting connection is counted under "k" and not a second time under the
    // read state.
    if (keep_alive_waiting(c)) ++keep_alive;
    else if (c->state >= 0 && c->state <= CON_STATE_CLOSE) ++counts[c->state];
    else ++counts[CON_STATE_CLOSE + 1];
    const char letter[2] = {state_letter(c), 0};
    append(b, letter);
    // Breaks the line after every 50 letters, which matters because the text stands inside a pre
    // element.
    if ((i + 1) % 50 == 0) append(b, "\n");
  }
  append(b, "\n\n<table>\n<tr><td style=\"text-align:right\">");
  append_int(b, static_cast<long long>(keep_alive));
  append(b, "<td>&nbsp;&nbsp;k = keep-alive</td></tr>\n");
  for (int s = 0; s <= CON_STATE_CLOSE + 1; ++s) {
    // The row for unknown states appears only if such a connection was found; the known states are
    // listed even with a count of zero.
    if (s == CON_STATE_CLOSE + 1 && counts[s] == 0) break;
    append(b, "<tr><td style=\"text-align:right\">");
    append_int(b, static_cast<long long>(counts[s]));
    append(b, "</td><td>&nbsp;&nbsp;");
    append(b, s <= CON_STATE_CLOSE ? connection_state_short(s) : "x");
    append(b, " = ");
    append(b, s <= CON_STATE_CLOSE ? connection_state_name(s) : "(unknown)");
    append(b, "</td></tr>\n");
  }
  append(b, "</table>");

  append(b, "\n</pre><hr />\n<h2>Connections</h2>\n<table summary=\"status\" class=\"status\">\n<tr>");
  for (const char* h : {"Client IP", "Read", "Written", "State", "Time", "Host", "URI", "File"}) {
    header_cell(b, h, p->conf.sort);
  }
  append(b, "</tr>\n");
  for (size_t i = 0; i < srv->conns.used; ++i) {
    connection* c = srv->conns.ptr[i];
    append(b, "<tr><td class=\"string\">");
    append(b, sock_addr_text(&srv->addr_cache, &c->dst_addr.plain, srv->loop_time));
    append(b, "</td><td class=\"int\">");
    if (c->content_length) {
      // Bytes still in the queue plus those already taken out of it make up what has arrived so
      // far: 300 queued and 700 taken out of a 4096-byte body show as "1000/4096".
      append_int(b, cq_length(c->request_content_queue) + c->request_content_queue->bytes_out);
      append(b, "/");
      append_int(b, c->content_length);
    } else {
      append(b, "0/0");
    }
    append(b, "</td><td class=\"int\">");
    append_int(b, c->bytes_written);
    append(b, "/");
    // The second number is what was written plus what is waiting, so 2000 written with 500 queued
    // shows "2000/2500". It can grow while the response is still being produced.
    append_int(b, c->bytes_written + cq_length(c->write_queue));
    append(b, "</td><td class=\"string\">");
    append(b, keep_alive_waiting(c) ? "keep-alive" : connection_state_name(c->state));
    append(b, "</td><td class=\"int\">");
    append_int(b, static_cast<long long>(srv->loop_time - c->request_start));
    append(b, "</td><td class=\"string\">");
    // Falls back to the host given in the request when no server name has been set for the
    // connection.
    const buffer* h = buf_is_empty(c->server_name) ? c->uri_authority : c->server_name;
    buf_append_encoded(b, h->ptr ? h->ptr : "", buf_length(h), ENCODING_HTML);
    append(b, "</td><td class=\"string\">");
    if (!buf_is_empty(c->uri_path)) buf_append_encoded(b, c->uri_path->ptr, buf_length(c->uri_path), ENCODING_HTML);
    if (!buf_is_empty(c->uri_query)) {
      append(b, "?");
      buf_append_encoded(b, c->uri_query->ptr, buf_length(c->uri_query), ENCODING_HTML);
    }
    if (!buf_is_empty(c->orig_uri)) {
      append(b, " (");
      buf_append_encoded(b, c->orig_uri->ptr, buf_length(c->orig_uri), ENCODING_HTML);
      append(b, ")");
    }
    append(b, "</td><td class=\"string\">");
    // the path is the client's text: escaped as the URI is
    buf_append_encoded(b, c->phys_path->ptr ? c->phys_path->ptr : "", buf_length(c->phys_path), ENCODING_HTML);
    append(b, "</td></tr>\n");
  }
  append(b, "</table>\n </body>\n</html>\n");
}

// Accepts a letter followed by letters, digits or underscores. An empty name fails at once,
// because its terminator is not a letter. The limit matters because status_page writes the name
// into the script unencoded.
bool jsonp_name(const char* s) {
  if (!is_alpha(static_cast<unsigned char>(*s))) return false;
  for (; *s; ++s) {
    if (!is_alnum(static_cast<unsigned char>(*s)) && *s != '_') return false;
  }
  return true;
}

// "auto", "json" or HTML by the query. @return the content type.
const char* status_page(server* srv, connection* con, status_data* p, buffer* b) {
  const char* q = con->uri_query->ptr ? con->uri_query->ptr : "";
  const size_t busy = srv->conns.used, idle = srv->conns_pool.used;
  const time_t uptime = srv->loop_time - srv->startup_time;
  // The whole query must be "auto"; anything added to it leads to the HTML page instead.
  if (strcmp(q, "auto") == 0) {
    append(b, "Total Accesses: ");
    append_double(b, "%.0f", p->requests_abs);
    append(b, "\nTotal kBytes: ");
    append_double(b, "%.0f", p->bytes_abs / 1024);
    append(b, "\nUptime: ");
    append_int(b, static_cast<long long>(uptime));
    append(b, "\nBusyServers: ");
    append_int(b, static_cast<long long>(busy));
    append(b, "\nIdleServers: ");
    append_int(b, static_cast<long long>(idle));
    append(b, "\nScoreboard: ");
    // One letter for each connection in use and then an underscore for each one in the pool, so
    // the length of the line equals busy plus idle.
    for (size_t i = 0; i < busy; ++i) {
      const char letter[2] = {state_letter(srv->conns.ptr[i]), 0};
      append(b, letter);
    }
    for (size_t i = 0; i < idle; ++i) append(b, "_");
    append(b, "\n");
    return "text/plain";
  }
  // Compares only the first four characters, so "jsonp=..." arrives here too.
  if (strncmp(q, "json", 4) == 0) {
    // Everything after the equals sign must be a valid name. "jsonp=cb1" gives "cb1({...});",
    // while "jsonp=cb1&x=2" fails on the ampersand and gets the bare object.
    const bool wrap = strncmp(q, "jsonp=", 6) == 0 && jsonp_name(q + 6);
    if (wrap) {
      append(b, q + 6);
      append(b, "(");
    }
    append(b, "{\n\t\"RequestsTotal\": ");
    append_double(b, "%.0f", p->requests_abs);
    append(b, ",\n\t\"TrafficTotal\": ");
    append_double(b, "%.0f", p->bytes_abs / 1024);
    append(b, ",\n\t\"Uptime\": ");
    append_int(b, static_cast<long long>(uptime));
    append(b, ",\n\t\"BusyServers\": ");
    append_int(b, static_cast<long long>(busy));
    append(b, ",\n\t\"IdleServers\": ");
    append_int(b, static_cast<long long>(idle));
    append(b, ",\n\t\"RequestAverage5s\":");
    // Cut to a whole number: 4 requests over the five slots average 0.8 and show as 0.
    append_int(b, static_cast<long long>(average5(p->requests_ring)));
    append(b, ",\n\t\"TrafficAverage5s\":");
    append_int(b, static_cast<long long>(average5(p->traffic_ring) / 1024));
    append(b, "\n}");
    if (wrap) append(b, ");");
    return "application/javascript";
  }
  status_html(srv, con, p, b);
  return "text/html";
}

void config_section(buffer* b, const char* name) {
  append(b, "   <tr>\n    <th colspan=\"2\">");
  append(b, name);
  append(b, "</th>\n   </tr>\n");
}

// Adds the value without encoding it. The module list relies on this, since it carries its own
// line-break tags.
void config_row(buffer* b, const char* key, const buffer* value) {
  append(b, "   <tr>\n    <td><b>");
  append(b, key);
  append(b, "</b></td>\n    <td>");
  buf_append_buffer(b, value);
  append(b, "</td>\n   </tr>\n");
}

void config_page(server* srv, connection* con, status_data* p, buffer* b) {
  document_head(b);
  append(b, " </head>\n <body>\n  <h1>");
  buf_append_buffer(b, con->conf.server_tag);
  append(b, "</h1>\n  <table summary=\"status\" border=\"1\">\n");
  buffer* v = buf_new();
  config_section(b, "Server-Features");
  buf_assign_cstr(v, "disabled - pcre missing");
  config_row(b, "RegEx Conditionals", v);
  config_section(b, "Network Engine");
  // Any handler type other than select is reported as poll.
  buf_assign_cstr(v, srv->server_options.event_handler_type == FDEVENT_HANDLER_SELECT ? "select" : "poll");
  config_row(b, "fd-Event-Handler", v);
  config_section(b, "Config-File-Settings");
  // The buffer is kept in the plugin state and reused, so without clearing it the list would grow
  // with every view of the page.
  buf_clear(p->module_list);
  for (size_t i = 0; i < srv->plugins.used; ++i) {
    if (i) append(p->module_list, "<br />");
    buf_append_buffer(p->module_list, srv->plugins.ptr[i]->name);
  }
  config_row(b, "Loaded Modules", p->module_list);
  buf_delete(v);
  append(b, "  </table>\n </body>\n</html>\n");
}

// Prints one "key: value" line per counter. The sorted array holds indexes into data, so the lines
// follow its order and not that of storage. The cast requires every entry in srv->status to be a
// data_integer.
void statistics_page(server* srv, buffer* b) {
  const array* st = srv->status;
  for (size_t i = 0; i < st->used; ++i) {
    const data_integer* di = static_cast<const data_integer*>(st->data[st->sorted[i]]);
    buf_append_buffer(b, di->key);
    append(b, ": ");
    append_int(b, di->value);
    append(b, "\n");
  }
}

// Answers a request whose path equals one of the configured URLs and passes on the others. The
// URLs are tried in the order status, config, statistics, so if two are the same the earlier page
// wins.
int status_uri_clean(server* srv, connection* con, void* d) {
  status_data* p = static_cast<status_data*>(d);
  // A request that has already left the DIRECT mode is not touched.
  if (con->mode != DIRECT) return HANDLER_GO_ON;
  // The callback copies only the settings that a block sets itself, so values from elsewhere stay
  // in force for the rest. It copies pointers and not text, which is why blocks must outlive conf.
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const status_options& o) {
    if (block_sets(s, "status.status-url")) p->conf.status_url = o.status_url;
    if (block_sets(s, "status.config-url")) p->conf.config_url = o.config_url;
    if (block_sets(s, "status.statistics-url")) p->conf.statistics_url = o.statistics_url;
    if (block_sets(s, "status.enable-sort")) p->conf.sort = o.sort;
  });
  const char* type;
  buffer* b = buf_new();
  if (!buf_is_empty(p->conf.status_url) && buf_equal(p->conf.status_url, con->uri_path)) {
    type = status_page(srv, con, p, b);
  } else if (!buf_is_empty(p->conf.config_url) && buf_equal(p->conf.config_url, con->uri_path)) {
    config_page(srv, con, p, b);
    type = "text/html";
  } else if (!buf_is_empty(p->conf.statistics_url) && buf_equal(p->conf.statistics_url, con->uri_path)) {
    // With no counters there is nothing to print, so the reply is a finished 204 without a body or
    // content type. The early return has to delete b itself.
    if (srv->status->used == 0) {
      buf_delete(b);
      con->http_status = 204;
      con->response_complete = 1;
      return HANDLER_FINISHED;
    }
    statistics_page(srv, b);
    type = "text/plain";
  } else {
    buf_delete(b);
    return HANDLER_GO_ON;
  }
  // Appending to the queue does not hand over b, so it is still deleted here. Each branch that
  // gets this far has set type.
  cq_append_buffer(con->write_queue, b);
  buf_delete(b);
  // 12 is the length of "Content-Type" and has to change with the name.
  resp_header_set(con, "Content-Type", 12, type, strlen(type));
  con->http_status = 200;
  con->response_complete = 1;
  return HANDLER_FINISHED;
}

// Requests enter the absolute total at once, whereas the bytes go only into the running interval.
// They reach bytes_abs at the next status_trigger, so the traffic total on a page can lag slightly
// behind the request total.
int status_request_done(server*, connection* con, void* d) {
  status_data* p = static_cast<status_data*>(d);
  p->requests_cur_second += 1;
  p->requests_rel += 1;
  p->requests_abs += 1;
  p->traffic_cur_second += static_cast<double>(con->bytes_written_cur_second);
  return HANDLER_GO_ON;
}

// Closes the current interval. The bytes of the open connections must be added before the sums are
// stored in the ring, and the sums are cleared last, or the next interval would count them again.
// Only bytes are added to the totals here, because status_request_done has already counted the
// requests.
int status_trigger(server* srv, void* d) {
  status_data* p = static_cast<status_data*>(d);
  for (size_t i = 0; i < srv->conns.used; ++i) {
    p->traffic_cur_second += static_cast<double>(srv->conns.ptr[i]->bytes_written_cur_second);
  }
  p->traffic_ring[p->ring_ndx] = p->traffic_cur_second;
  p->requests_ring[p->ring_ndx] = p->requests_cur_second;
  // Runs 0, 1, 2, 3, 4 and back to 0, so each new interval replaces the oldest and average5 need
  // not know where the ring starts.
  p->ring_ndx = (p->ring_ndx + 1) % 5;
  p->bytes_rel += p->traffic_cur_second;
  p->bytes_abs += p->traffic_cur_second;
  p->traffic_cur_second = 0;
  p->requests_cur_second = 0;
  return HANDLER_GO_ON;
}

}  // namespace

// Only fills in the plugin's name, version and hooks. No state exists until the init hook runs,
// and the pointer it returns has the type that the other hooks cast their void* argument back to.
int mod_status_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("status");
  p->init = status_init;
  p->set_defaults = status_set_defaults;
  p->cleanup = status_free;
  p->uri_clean = status_uri_clean;
  p->trigger = status_trigger;
  p->request_done = status_request_done;
  return 0;
}

}  // namespace httpd
