// A real zarn-chat window for the window test: the application's own launch configuration on
// SDL's offscreen driver, with input pushed once the first frame is up. It prints "ready" after
// that frame and "commit <label>" for every commit the document host makes, then runs until it
// is killed. After every frame it prints "notice <text>" for each notice the window newly shows
// and "drawn <id>" for each of the local user's messages newly on screen (drawn after the save
// that frame made). Modes: "start" (nothing more), "type TEXT" (types at the end of the
// composer), "send TEXT" (types, then clicks Send), "send-many N" (one message per frame, N in
// all), "quit" (asks the window to close, as a person closing it does), "serve" (prints "shown
// ..." with the view state after every frame that shows a change, and answers the app request
// "frames" with the frame count), "call" (joins a call, expands and collapses it, drags its card
// out of the window onto a desktop window of its own and back, and leaves, printing a line after
// each step).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

void push_button(Uint32 type, zarn_ui::Point at, Uint32 window = 0) {
  SDL_Event ev{};
  ev.type = type;
  ev.button.windowID = window;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.clicks = 1;
  ev.button.x = static_cast<Sint32>(at.x);
  ev.button.y = static_cast<Sint32>(at.y);
  SDL_PushEvent(&ev);
}

void push_click(zarn_ui::Point at) {
  push_button(SDL_MOUSEBUTTONDOWN, at);
  push_button(SDL_MOUSEBUTTONUP, at);
}

void push_motion(zarn_ui::Point at, Uint32 window = 0) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = window;
  ev.motion.x = static_cast<Sint32>(at.x);
  ev.motion.y = static_cast<Sint32>(at.y);
  SDL_PushEvent(&ev);
}

// The borderless, always-on-top window beside the main one, if there is one.
SDL_Window* floating_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    const Uint32 want = SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
    if (w != nullptr && (SDL_GetWindowFlags(w) & want) == want) return w;
  }
  return nullptr;
}

SDL_Window* main_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) == 0) return w;
  }
  return nullptr;
}

const chat::views::HitRegion* region(const chat::app::ChatApp& app, chat::views::ControlKind kind) {
  for (const auto& r : app.regions()) {
    if (r.id.kind == kind) return &r;
  }
  return nullptr;
}

std::string rect_text(const zarn_ui::Rect& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f,%.0f,%.0f", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

// One step of a scripted run, tried after each frame: true when done, go on to the next.
using Step = std::function<bool(chat::app::ChatApp&)>;

// Join, expand, collapse, drag out, drag back, leave; each step waits for the last to show.
std::vector<Step> call_script() {
  using chat::views::ControlKind;
  using PState = zarn_ui::floating_surface::PlacementState;
  std::vector<Step> steps;
  steps.push_back([](chat::app::ChatApp&) {
    push_key(SDLK_ESCAPE);  // the join card a first start opens
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* start = region(app, ControlKind::StartCall);
    if (start == nullptr) return false;
    push_click(start->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* expand = region(app, ControlKind::CallExpand);
    if (!app.calls().state().in_call || expand == nullptr) return false;
    say("joined " + app.calls().state().channel + " card " +
        rect_text(app.call_overlay().card_rect()));
    push_click(expand->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (!app.calls().state().expanded || region(app, ControlKind::CallAudioOnly) == nullptr) {
      return false;
    }
    say("expanded");
    push_key(SDLK_ESCAPE);
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* handle = region(app, ControlKind::CallDragHandle);
    if (app.calls().state().expanded || handle == nullptr) return false;
    say("collapsed");
    const zarn_ui::Point grab = handle->rect.center();
    push_button(SDL_MOUSEBUTTONDOWN, grab);
    push_motion({grab.x + 40, grab.y});
    push_motion({1500, 200});  // past the window's right edge
    push_button(SDL_MOUSEBUTTONUP, {1500, 200});
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    SDL_Window* floating = floating_window();
    SDL_Window* main = main_window();
    if (app.call_overlay().placement().state() != PState::Detached ||
        !app.call_overlay().shown_by_surface() || floating == nullptr || main == nullptr) {
      return false;
    }
    int fx = 0, fy = 0, fw = 0, fh = 0, mx = 0, my = 0;
    SDL_GetWindowPosition(floating, &fx, &fy);
    SDL_GetWindowSize(floating, &fw, &fh);
    SDL_GetWindowPosition(main, &mx, &my);
    const zarn_ui::Rect card = app.call_overlay().card_rect();
    say("detached card " + rect_text(card) + " window " +
        rect_text(zarn_ui::Rect::from_xywh(fx - mx, fy - my, fw, fh)));
    // Grab the card by its title band in its own window and drop it over the main window.
    const Uint32 id = SDL_GetWindowID(floating);
    const zarn_ui::Point grab{card.width() / 2, 20};
    push_button(SDL_MOUSEBUTTONDOWN, grab, id);
    push_motion({grab.x - 300, grab.y + 10}, id);
    const zarn_ui::Point drop{600.0 - (fx - mx), 400.0 - (fy - my)};
    push_motion(drop, id);
    push_button(SDL_MOUSEBUTTONUP, drop, id);
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (!app.call_overlay().placement().is_attached() || floating_window() != nullptr ||
        region(app, ControlKind::CallLeave) == nullptr) {
      return false;
    }
    say("reattached card " + rect_text(app.call_overlay().card_rect()));
    push_click(region(app, ControlKind::CallLeave)->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (app.calls().state().in_call) return false;
    say("left");
    return true;
  });
  return steps;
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
  std::vector<Step> script = mode == "call" ? call_script() : std::vector<Step>{};
  std::size_t next_step = 0;
  config.on_frame = [&](zarn_ui::launch::App&) {
    if (app == nullptr) return;
    if (next_step < script.size()) {
      if (script[next_step](*app)) ++next_step;
      zarn_ui::launch::App::wake();  // keep frames coming so every step gets its turn
    }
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
