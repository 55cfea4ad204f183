// A weston module for the end-to-end tests under the headless backend, which
// has no input devices and so no seat: GTK then asks a seat that is not there
// for its keyboard on every keymap look-up (a critical each time), and no
// surface ever gets the keyboard focus. This module gives the compositor one
// seat with a keyboard and a pointer, and lets a test act as the user and the
// compositor through a FIFO (named by CORVALEN_WESTON_INPUT), one command a line:
//   key CODE     presses and releases the evdev key CODE (28 is Enter) on
//                the keyboard, for the window that has its focus
//   close PID    asks the toplevels of process PID to close
//                (xdg_toplevel.close), as a compositor's close button does
//   list PATH    writes "PID TITLE" for each toplevel, one a line, to PATH
//   paste PATH   writes the clipboard's text to PATH (empty without one), as
//                a program that pastes receives it
// Answers are written beside PATH and renamed into place once complete, so a
// reader never sees half of one.
// Loaded with `weston --modules=PATH/corvalen_test_seat.so`. Never shipped.

#define _GNU_SOURCE  // pipe2

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <libweston/zalloc.h>
#include <weston.h>

// Exported by libweston for its backends; their header is not installed.
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor, const char* name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_pointer(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);

struct test_seat {
  struct weston_compositor* compositor;
  struct weston_seat seat;
  int fifo;
  char line[256];
  size_t used;
};

static void press_key(struct test_seat* test, uint32_t key) {
  struct timespec now;
  weston_compositor_get_time(&now);
  notify_key(&test->seat, &now, key, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
  notify_key(&test->seat, &now, key, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
}

static pid_t client_pid(struct weston_surface* surface) {
  pid_t pid = 0;
  wl_client_get_credentials(wl_resource_get_client(surface->resource), &pid, NULL, NULL);
  return pid;
}

// The toplevels are the desktop surfaces among the views the compositor
// shows (the desktop shell gives each toplevel one view).
static struct weston_desktop_surface* toplevel_of(struct weston_view* view) {
  if (!weston_surface_is_desktop_surface(view->surface)) return NULL;
  return weston_surface_get_desktop_surface(view->surface);
}

static void close_toplevels(struct test_seat* test, pid_t pid) {
  struct weston_view* view;
  wl_list_for_each(view, &test->compositor->view_list, link) {
    struct weston_desktop_surface* toplevel = toplevel_of(view);
    if (toplevel != NULL && client_pid(view->surface) == pid) weston_desktop_surface_close(toplevel);
  }
}

static void list_toplevels(struct test_seat* test, const char* path) {
  char partial[4096];
  if (snprintf(partial, sizeof partial, "%s.partial", path) >= (int)sizeof partial) return;
  FILE* out = fopen(partial, "w");
  if (out == NULL) return;
  struct weston_view* view;
  wl_list_for_each(view, &test->compositor->view_list, link) {
    struct weston_desktop_surface* toplevel = toplevel_of(view);
    if (toplevel == NULL) continue;
    const char* title = weston_desktop_surface_get_title(toplevel);
    fprintf(out, "%d %s\n", (int)client_pid(view->surface), title ? title : "");
  }
  if (fclose(out) == 0) rename(partial, path);
}

// One paste under way: the clipboard owner writes into a pipe, which the
// compositor's loop reads into the answer file.
struct paste {
  int fd;
  FILE* out;
  char* path;
  char* partial;
  struct wl_event_source* source;
};

static void finish_paste(struct paste* paste) {
  if (paste->source) wl_event_source_remove(paste->source);
  if (paste->fd >= 0) close(paste->fd);
  if (fclose(paste->out) == 0) rename(paste->partial, paste->path);
  free(paste->path);
  free(paste->partial);
  free(paste);
}

static int on_paste_data(int fd, uint32_t mask, void* data) {
  struct paste* paste = data;
  (void)mask;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    fwrite(buffer, 1, (size_t)got, paste->out);
    return 0;
  }
  finish_paste(paste);
  return 0;
}

static void paste_clipboard(struct test_seat* test, const char* path) {
  struct paste* paste = zalloc(sizeof *paste);
  if (paste == NULL) return;
  paste->fd = -1;
  if (asprintf(&paste->partial, "%s.partial", path) < 0 || (paste->path = strdup(path)) == NULL ||
      (paste->out = fopen(paste->partial, "w")) == NULL) {
    free(paste->path);
    free(paste->partial);
    free(paste);
    return;
  }
  struct weston_data_source* selection = test->seat.selection_data_source;
  int ends[2];
  if (selection == NULL || pipe2(ends, O_CLOEXEC) != 0) {
    finish_paste(paste);
    return;
  }
  paste->fd = ends[0];
  // The source closes the write end once it has handed it to its owner.
  selection->send(selection, "text/plain;charset=utf-8", ends[1]);
  paste->source = wl_event_loop_add_fd(wl_display_get_event_loop(test->compositor->wl_display), paste->fd,
                                       WL_EVENT_READABLE, on_paste_data, paste);
}

static void run_command(struct test_seat* test, const char* command) {
  unsigned key;
  int pid;
  if (sscanf(command, "key %u", &key) == 1)
    press_key(test, key);
  else if (sscanf(command, "close %d", &pid) == 1)
    close_toplevels(test, pid);
  else if (strncmp(command, "list ", 5) == 0)
    list_toplevels(test, command + 5);
  else if (strncmp(command, "paste ", 6) == 0)
    paste_clipboard(test, command + 6);
  else
    weston_log("corvalen test seat: unknown command '%s'\n", command);
}

static int on_fifo(int fd, uint32_t mask, void* data) {
  struct test_seat* test = data;
  (void)mask;
  for (;;) {
    const ssize_t got = read(fd, test->line + test->used, sizeof test->line - 1 - test->used);
    if (got <= 0) return 0;
    test->used += (size_t)got;
    char* end;
    while ((end = memchr(test->line, '\n', test->used)) != NULL) {
      *end = '\0';
      run_command(test, test->line);
      test->used -= (size_t)(end + 1 - test->line);
      memmove(test->line, end + 1, test->used);
    }
    if (test->used == sizeof test->line - 1) test->used = 0;  // a line too long for any command
  }
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  struct test_seat* test = zalloc(sizeof *test);
  if (test == NULL) return -1;
  test->compositor = compositor;
  weston_seat_init(&test->seat, compositor, "default");
  if (weston_seat_init_keyboard(&test->seat, NULL) < 0 || weston_seat_init_pointer(&test->seat) < 0) return -1;

  const char* path = getenv("CORVALEN_WESTON_INPUT");
  if (path == NULL || *path == '\0') return 0;
  // Opened for writing too, so the FIFO never reads as ended between writers.
  test->fifo = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (test->fifo < 0) {
    weston_log("corvalen test seat: cannot open %s\n", path);
    return -1;
  }
  wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), test->fifo, WL_EVENT_READABLE, on_fifo, test);
  return 0;
}
