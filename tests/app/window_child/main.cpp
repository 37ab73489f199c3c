// A real zarn-chat window for the window test: the application's own launch configuration on
// SDL's offscreen driver, with input pushed once the first frame is up. It prints "ready" after
// that frame and "commit <label>" for every commit the document host makes, then runs until it
// is killed. After every frame it prints "notice <text>" for each notice the window newly shows
// and "drawn <id>" for each of the local user's messages newly on screen (drawn after the save
// that frame made). Modes: "start" (nothing more), "type TEXT" (types at the end of the
// composer), "send TEXT" (types, then clicks Send), "send-many N" (one message per frame, N in
// all), "quit" (asks the window to close, as a person closing it does), "serve" (prints "shown
// ..." with the view state after every frame that shows a change, and answers the app request
// "frames" with the frame count).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "app/chat_app.h"
#include "app/local_identity.h"
#include "app/startup.h"
#include "media/transport_factory.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void push_text(const std::string& text) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  std::snprintf(ev.text.text, sizeof ev.text.text, "%s", text.c_str());
  SDL_PushEvent(&ev);
}

void push_key(SDL_Keycode key) {
  for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.keysym.sym = key;
    SDL_PushEvent(&ev);
  }
}

void push_quit() {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
}

void push_click(zarn_ui::Point at) {
  for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event ev{};
    ev.type = type;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.clicks = 1;
    ev.button.x = static_cast<Sint32>(at.x);
    ev.button.y = static_cast<Sint32>(at.y);
    SDL_PushEvent(&ev);
  }
}

// The application, telling what each frame shows when it differs from the one before.
class ShownApp : public chat::app::ChatApp {
 public:
  using ChatApp::ChatApp;
  void draw(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx) override {
    ChatApp::draw(painter, ctx);
    ++frames;
    const auto& sel = shell().selection;
    std::string line = "shown ws=" + sel.selected_workspace + " channel=" + sel.current_channel +
                       " person=" + thread().state().highlighted_person.value_or("-") +
                       " messages=" + std::to_string(model().messages.size());
    if (line != last_) say(line);
    last_ = std::move(line);
  }
  long frames = 0;

 private:
  std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  const std::string text = argc > 2 ? argv[2] : "";

  auto config = chat::app::make_launch_config();
  chat::app::ChatApp* app = nullptr;
  auto factory = config.app_factory;
  config.app_factory = [&]() -> std::unique_ptr<zarn_ui::Widget> {
    if (mode == "serve") {
      auto shown = std::make_unique<ShownApp>(chat::app::resolve_local_identity());
      shown->set_interactive(true);
      shown->set_serve_actions(true);
      shown->set_media(chat::media::make_media_transport());
      ShownApp* raw = shown.get();
      shown->register_app_request(
          "frames",
          [raw](const nlohmann::ordered_json&,
                zarn_ui::FrameCtx&) -> zarn::Result<nlohmann::ordered_json> {
            return nlohmann::ordered_json(raw->frames);
          });
      app = shown.get();
      return shown;
    }
    auto widget = factory();
    app = dynamic_cast<chat::app::ChatApp*>(widget.get());
    return widget;
  };
  auto ready = config.host_ready;
  config.host_ready = [ready](zarn_ui::DocumentHost& host) {
    if (ready) ready(host);
    host.add_commit_listener([](const zarn_ui::Commit& c) { say("commit " + c.label); });
  };
  const auto click_send = [&] {
    for (const auto& r : app->regions()) {
      if (r.id.kind == chat::views::ControlKind::Send) push_click(r.rect.center());
    }
  };
  config.on_started = [&](zarn_ui::launch::App&) {
    say("ready");
    if (mode == "type" || mode == "send") {
      push_key(SDLK_END);  // after a draft left from an earlier run
      push_text(text);
    }
    if (mode == "send" && app != nullptr) click_send();
    if (mode == "quit") push_quit();
  };
  const int many = mode == "send-many" ? std::atoi(text.c_str()) : 0;
  int sent = 0;
  std::set<std::string> shown;
  std::set<std::string> noticed;
  config.on_frame = [&](zarn_ui::launch::App&) {
    if (app == nullptr) return;
    for (const auto& notice : app->notices()) {
      if (noticed.insert(notice).second) say("notice " + notice);
    }
    for (const auto& m : app->model().messages) {
      if (m.author == app->shell().local.id && shown.insert(m.id).second) say("drawn " + m.id);
    }
    if (sent < many) {
      push_text("message " + std::to_string(sent++));
      click_send();
    }
  };
  auto ran = zarn_ui::launch::run_window(config);
  if (!ran) std::fprintf(stderr, "window_child: %s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
