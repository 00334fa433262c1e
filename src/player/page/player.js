"use strict";
// Creates the Ruffle player for the host widget and carries movie requests in and FSCommand
// calls out over Qt WebChannel.
(function () {
  // The player settings the reader relies on: the whole movie letterboxed in the view
  // ("ShowAll"), high quality, no full screen of the player's own (the host decides), script
  // access so FSCommand reaches the host, and full network access.
  const config = {
    allowScriptAccess: true,
    letterbox: "on",
    scale: "showAll",
    quality: "high",
    allowFullscreen: false,
    wmode: "window",
    allowNetworking: "all",
    autoplay: "on",
    unmuteOverlay: "hidden",
    splashScreen: false,
    polyfills: false,
    showSwfDownload: false,
    warnOnUnsupportedContent: false,
    logLevel: "error",
  };

  // Only Ruffle's wgpu renderer on WebGL 2 draws filters (blur, glow, shadows); its plain
  // WebGL renderer draws blend modes but no filters, its canvas renderer neither. The engine
  // gives WebGL 2 with a graphics card, and in software where there is none (the host lets it
  // past the GPU block list, which holds every software GL). So: wgpu on WebGL 2, hardware or
  // software; plain WebGL where only WebGL 1 is there; the canvas where there is no WebGL.
  function chooseRenderer() {
    const canvas = document.createElement("canvas");
    let gl = canvas.getContext("webgl2");
    const version = gl ? 2 : 1;
    if (!gl) gl = canvas.getContext("webgl");
    if (!gl) return { renderer: "canvas", graphics: "no WebGL" };
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    const lose = gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
    const software = /llvmpipe|softpipe|swrast|swiftshader|software/i.test(name);
    return {
      renderer: version === 2 ? "wgpu-webgl" : "webgl",
      graphics: (software ? "software" : "hardware") + " WebGL " + version + ": " + name,
    };
  }
  const graphics = chooseRenderer();
  config.preferredRenderer = graphics.renderer;
  window.RufflePlayer = window.RufflePlayer || {};
  window.RufflePlayer.config = config;

  let host = null;     // the C++ side, once the channel is up
  const pending = [];  // calls to the host made before that
  function toHost(name, ...args) {
    if (host) host[name](...args);
    else pending.push([name, args]);
  }

  function showMessage(text) {
    const box = document.getElementById("message");
    box.textContent = text;
    box.style.display = text ? "block" : "none";
  }

  let player = null;
  function dropPlayer() {
    if (player) {
      player.remove();
      player = null;
    }
  }

  // The folder of the movie's URL, ending in "/": the movie's relative URLs (its pages,
  // pictures, sounds and settings) resolve against it, as in the desktop Flash control, and not
  // against this page.
  function folderOf(url) {
    const folder = new URL(url);
    folder.search = "";
    folder.hash = "";
    folder.pathname = folder.pathname.replace(/[^/]*$/, "");
    return folder.href;
  }

  // When the emulator gives up on a movie (a file it cannot parse, a crash of its own) it puts
  // up a screen of its own; the host shows the reason in the reader's words instead.
  function watchForFailure(element, url) {
    const root = element.shadowRoot;
    if (!root) return;
    const observer = new MutationObserver(() => {
      if (!root.querySelector("#panic")) return;
      observer.disconnect();
      if (player !== element) return;
      const body = root.querySelector("#panic-body");
      const reason = (body ? body.innerText : "").replace(/\s+/g, " ").trim();
      dropPlayer();
      toHost("movieFailed", url, reason || "the Flash emulator stopped");
    });
    observer.observe(root, { childList: true, subtree: true });
  }

  // On software GL the emulator lays a notice over the movie at the first mouse-over, asking
  // the user to turn on hardware acceleration; it takes the clicks meant for the book. The
  // reader chose software GL because there is no graphics card to turn on: the notice goes.
  function hideSoftwareGlNotice(element) {
    const root = element.shadowRoot;
    if (!root) return;
    const style = document.createElement("style");
    style.textContent = "#hardware-acceleration-modal { display: none !important; }";
    root.appendChild(style);
  }

  // Every load gets a new player, so a movie always starts from its first frame.
  function loadMovie(url) {
    dropPlayer();
    showMessage("");
    if (!url) return;
    if (!window.RufflePlayer.newest) {
      toHost("movieFailed", url, "the Flash emulator did not start");
      return;
    }
    player = window.RufflePlayer.newest().createPlayer();
    document.body.appendChild(player);
    hideSoftwareGlNotice(player);
    watchForFailure(player, url);
    player.ruffle().addFSCommandHandler((command, args) => {
      toHost("fsCommand", String(command), String(args ?? ""));
      return true;
    });
    const loaded = player;
    player.ruffle().load({ ...config, url: url, base: folderOf(url) }).then(
      () => { if (player === loaded) toHost("movieLoaded", url); },
      (error) => {
        if (player !== loaded) return;
        dropPlayer();
        toHost("movieFailed", url, String(error));
      });
  }

  // The host sends a burst when a book is shown (another name first, then the book's movie,
  // perhaps twice): only the last request of a burst is loaded, so no emulator is started
  // just to be thrown away.
  let wanted = null;
  function requestMovie(url) {
    const burstStarts = wanted === null;
    wanted = url;
    if (!burstStarts) return;
    setTimeout(() => {
      const last = wanted;
      wanted = null;
      loadMovie(last);
    }, 0);
  }

  function play() {
    if (player) player.ruffle().resume();
  }

  new QWebChannel(qt.webChannelTransport, (channel) => {
    const h = channel.objects.host;
    h.movieRequested.connect(requestMovie);
    h.playRequested.connect(play);
    host = h;
    host.rendererChosen(graphics.renderer, graphics.graphics);
    for (const [name, args] of pending.splice(0)) host[name](...args);
    host.pageReady();
  });
})();
