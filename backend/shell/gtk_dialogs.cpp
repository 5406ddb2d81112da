// GTK's native file dialogs, shown on the main thread while the calling
// worker waits.
#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop_parts.hpp"

namespace vantrel {
namespace {

// Dialogs are shown without a nested loop so that the program can stop
// while one is open: closeDialogs cancels every open or queued dialog once
// the main loop has ended.
struct DialogJob {
  GtkFileChooserAction action;
  std::string title;
  std::string name;
  std::promise<std::string> path;
  GObjectPtr<GtkFileChooserNative> chooser;
};

struct OpenDialogs {
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::shared_ptr<DialogJob>> live;
};

OpenDialogs& openDialogs() {
  static OpenDialogs dialogs;
  return dialogs;
}

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& job = *static_cast<DialogJob*>(data);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = filename;
      g_free(filename);
    }
  }
  auto& dialogs = openDialogs();
  std::shared_ptr<DialogJob> kept;
  {
    std::lock_guard lock(dialogs.mutex);
    auto found = std::ranges::find(dialogs.live, &job, &std::shared_ptr<DialogJob>::get);
    if (found == dialogs.live.end()) return;
    kept = std::move(*found);
    dialogs.live.erase(found);
  }
  job.chooser.reset();
  job.path.set_value(std::move(chosen));
}

gboolean showDialog(gpointer data) {
  std::unique_ptr<std::shared_ptr<DialogJob>> held(static_cast<std::shared_ptr<DialogJob>*>(data));
  DialogJob& job = **held;
  auto& dialogs = openDialogs();
  std::unique_lock lock(dialogs.mutex);
  if (dialogs.stopped) {
    job.path.set_value("");
    return G_SOURCE_REMOVE;
  }
  job.chooser = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
      job.title.empty() ? nullptr : job.title.c_str(), nullptr, job.action, nullptr, nullptr));
  GtkFileChooser* files = GTK_FILE_CHOOSER(job.chooser.get());
  gtk_file_chooser_set_create_folders(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  gtk_file_chooser_set_show_hidden(files, FALSE);
  if (!job.name.empty()) gtk_file_chooser_set_current_name(files, job.name.c_str());
  g_signal_connect(job.chooser.get(), "response", G_CALLBACK(onDialogResponse), &job);
  dialogs.live.push_back(std::move(*held));
  lock.unlock();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser.get()));
  return G_SOURCE_REMOVE;
}

class GtkDialogs final : public Dialogs {
 public:
  Expected<std::string> openFile(std::string_view title) override {
    return run(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), "");
  }
  Expected<std::string> chooseFolder(std::string_view title) override {
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), "");
  }
  Expected<std::string> saveFile(std::string_view name) override {
    // Callers give no title; the window names what it saves rather than the program.
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, name.empty() ? "Save" : "Save " + std::string(name),
               std::string(name));
  }

 private:
  static Expected<std::string> run(GtkFileChooserAction action, std::string title,
                                   std::string name) {
    auto job = std::make_shared<DialogJob>(action, std::move(title), std::move(name));
    auto path = job->path.get_future();
    {
      // g_idle_add always queues, so GTK is only ever touched on the main thread.
      auto& dialogs = openDialogs();
      std::lock_guard lock(dialogs.mutex);
      if (dialogs.stopped) return std::string();
      g_idle_add(showDialog, new std::shared_ptr<DialogJob>(job));
    }
    return path.get();
  }
};

}  // namespace

std::unique_ptr<Dialogs> gtkDialogs() { return std::make_unique<GtkDialogs>(); }

void closeDialogs() {
  auto& dialogs = openDialogs();
  std::vector<std::shared_ptr<DialogJob>> live;
  {
    std::lock_guard lock(dialogs.mutex);
    dialogs.stopped = true;
    live.swap(dialogs.live);
  }
  for (auto& job : live) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(job->chooser.get()));
    job->chooser.reset();
    job->path.set_value("");
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace vantrel
