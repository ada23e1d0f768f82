import { test, before, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { calls, emitEvent, pendingFrameCount, runFrames, setBox } from "./support/page.mjs";
import { callsTo, library, settleAll, startProductPage } from "./productPage.mjs";
import {
  arcPath,
  backgroundGraphic,
  computeAzimuthRange,
  contourBars,
  contourStops,
  glowSpots,
  interp,
  rmsFactor,
  sourcePositions,
  takeMeterFrame,
} from "/js/Plumora.js";
import { JuceRadioParam, JuceRotaryParam } from "/lib/js/Orvale/JuceParam.js";

let page;

before(async () => {
  page = await startProductPage();
});

beforeEach(async () => {
  for (const p of Object.values(page.plugin.params)) p.value = p.default;
  page.plugin.levels = { numSamples: 2, dry: [[], []], wet: [[], []] };
  page.plugin.rms = { numSamples: 20, values: [], mean: 0 };
  await settleAll(page);
  runFrames();
  calls.length = 0;
});

const close = (actual, expected, label) => assert.ok(Math.abs(actual - expected) < 1e-9, `${label}: ${actual} vs ${expected}`);
const paramEvent = (name, value) => emitEvent("juce::param", { index: page.plugin.findParameterByName(name).index, value });

test("the page shows seven controls with the models, names and options of the product", async () => {
  const params = page.plugin.params;
  assert.deepEqual(Object.keys(params), ["sphere", "azimuth", "elevation", "width", "decay", "amount", "volume"]);
  assert.deepEqual(Object.values(params).map((p) => p.name), ["Sphere", "Azimuth", "Elevation", "Width", "Decay", "Amount", "Volume"]);
  assert.ok(params.sphere instanceof JuceRadioParam);
  const rotaries = Object.values(params).slice(1);
  assert.ok(rotaries.every((p) => p instanceof JuceRotaryParam));
  const options = (p) => ({ label: p.label, width: p.width, digital: p.digital, center: p.center, precision: p.precision });
  assert.deepEqual(options(params.azimuth), { label: "Azim", width: 1, digital: true, center: 0.5, precision: 0 });
  assert.deepEqual(options(params.elevation), { label: "Elev", width: 0.8, digital: true, center: 0.5, precision: 0 });
  close(params.width.center, 0.1, "Width's arc starts at its minimum");
  assert.equal(params.width.digital, true);
  assert.equal(params.decay.digital, false);
  assert.equal(params.volume.precision, 1);
  assert.equal(page.plugin.usesPrograms(), true);
  assert.equal(page.plugin.isVode, true);
  // The native side described them; the host indexes and ranges are taken.
  assert.deepEqual([params.azimuth.index, params.azimuth.min, params.azimuth.max], [3, -180, 180]);
});

test("the controls sit in their columns with the looks the product chooses", () => {
  const control = (id) => document.getElementById(id);
  assert.ok(control("sphere").closest(".preset-column"));
  assert.deepEqual(control("sphere").symbols, ["II", "III"]);
  assert.ok(control("sphere").classList.contains("radio-button"));
  assert.ok(control("decay").closest(".preset-column"));
  for (const id of ["azimuth", "elevation", "width"]) {
    assert.ok(control(id).closest(".screen .geometry-controls"), id);
    assert.match(control(id).getAttribute("style"), /--stroke-color: rgba\(235, 118, 11, 1\)/);
  }
  const mix = [...document.querySelectorAll(".mix-column orvale-rotary")].map((e) => e.id);
  assert.deepEqual(mix, ["volume", "amount"]);
  for (const id of Object.keys(page.plugin.params)) assert.ok(control(id).classList.contains("quenlo"), id);
  assert.ok(document.querySelector(".display canvas#viz"));
  assert.equal(document.querySelector(".logo-tarnwick img").getAttribute("src"), "/lib/img/tarnwick.svg");
});

test("the azimuth range follows the sphere table, scaled by width", () => {
  const cases = [
    [0, 1, [11, 30]], [1, 1, [15, 65]], [2, 0.5, [12.5, 57.5]], [3, 1, [35, 135]], [4, 1, [0, 0]], [-1, 1, [0, 0]], [1, 0, [0, 0]],
  ];
  for (const [sphere, width, expected] of cases) assert.deepEqual(computeAzimuthRange({ sphere, width }), expected);
  assert.deepEqual(page.plugin.computeAzimuthRange({ sphere: 2, width: 1 }), [25, 115]);
});

test("arc paths run through the points of the turn positions", () => {
  // Half a turn from the top (0.5) to the bottom (1.0) on the full radius: the right half circle.
  assert.equal(arcPath(0.5, 1, 1), `M ${50 + 42.5 * Math.sin(-Math.PI)} ${50 + 42.5 * Math.cos(Math.PI)} A 42.5 42.5 0 0 1 ${50 + 42.5 * Math.sin(-2 * Math.PI)} ${50 + 42.5 * Math.cos(2 * Math.PI)}`);
  assert.match(arcPath(0.5, 0.4, 1), / 0 0 0 /, "sweep 0 when stop < start");
  assert.match(arcPath(0, 0.6, 1), / 0 1 1 /, "large arc beyond half a turn");
  assert.match(arcPath(0.5, 0.6, 0), /A 0\.5 0\.5 /, "the radius never goes below 0.01");
});

test("the background graphic follows sphere, width, azimuth and elevation", () => {
  const base = { sphere: 1, contour: 1, width: 100, azimuth: 0, elevation: 0 };
  const g = backgroundGraphic(base);
  assert.equal(g.left, arcPath(0.5 - 15 / 360, 0.5 - 65 / 360, 1));
  assert.equal(g.right, arcPath(0.5 + 15 / 360, 0.5 + 65 / 360, 1));
  assert.equal(g.angle, "0deg");
  assert.equal(g.dashed, false);
  assert.equal(g.arcInnerColor, `rgba(235, 118, 11, ${0.86 * 0.9})`);
  assert.equal(g.arcOuterColor, `rgba(235, 118, 11, ${0.86 * 0.25})`);
  assert.deepEqual([g.gridInner, g.gridOuter], [0.2, 0.3]);
  assert.equal(backgroundGraphic({ ...base, azimuth: 45.6 }).angle, "46deg");
  assert.equal(backgroundGraphic({ ...base, azimuth: -45.6 }).angle, "-46deg");
  const sphere3 = backgroundGraphic({ ...base, sphere: 2, width: 50 });
  assert.equal(sphere3.right, arcPath(0.5 + 12.5 / 360, 0.5 + 57.5 / 360, 1));
  for (const elevation of [90, -90]) {
    const g90 = backgroundGraphic({ ...base, elevation });
    assert.equal(g90.left, arcPath(0.5 - 15 / 360, 0.5 - 65 / 360, 0));
    assert.match(g90.left, /A 0\.5 0\.5/);
    assert.equal(g90.dashed, elevation < 0);
  }
  // Width 0: the arcs keep a minimal length of half a degree.
  assert.equal(backgroundGraphic({ ...base, width: 0 }).right, arcPath(0.5, 0.5 + 0.5 / 360, 1));
});

test("a host change of the geometry redraws the background in the next frame and restyles the sphere keys", async () => {
  paramEvent("Sphere", 1);
  paramEvent("Azimuth", 45.6);
  paramEvent("Elevation", -30);
  const arcs = document.querySelector("#screen-background #arcs");
  assert.notEqual(arcs.style.getPropertyValue("--angle"), "46deg", "not before the frame");
  runFrames();
  assert.equal(arcs.style.getPropertyValue("--angle"), "46deg");
  assert.ok(arcs.classList.contains("dashed"));
  assert.equal(arcs.querySelector(".right").getAttribute("d"), arcPath(0.5 + 25 / 360, 0.5 + 115 / 360, 60 / 90));
  assert.equal(document.getElementById("arcs-gradient-inner").getAttribute("stop-color"), `rgba(235, 118, 11, ${0.86 * 0.55})`);
  assert.ok([...document.querySelectorAll("#screen-background .grid-gradient-outer")].every((s) => s.getAttribute("stop-opacity") === "0.3"));
  const keys = document.getElementById("sphere").shadowRoot.firstElementChild;
  const before = keys.classList.contains("opaque");
  await new Promise((resolve) => setTimeout(resolve, 5));
  assert.equal(keys.classList.contains("opaque"), !before);
  paramEvent("Elevation", 0);
  runFrames();
  assert.ok(!arcs.classList.contains("dashed"));
});

test("a page-side change of a product parameter runs the modified check", async () => {
  page.plugin.getParameter("width").update(50);
  assert.deepEqual(callsTo("setParamValue"), [[5, 50]]);
  await new Promise((resolve) => setTimeout(resolve, 70));
  assert.ok(document.querySelector("orvale-header").classList.contains("modified"));
  page.plugin.getParameter("width").update(100);
  assert.ok(!document.querySelector("orvale-header").classList.contains("modified"));
  assert.equal(library.values.Width, 100);
});

test("source positions spread from the azimuth by the widened range; width 0 puts all on the azimuth", () => {
  const positions = sourcePositions({ sphere: 1, width: 1, azimuth: 10, elevation: 20 });
  assert.deepEqual(positions, [[2, 20], [18, 20], [-30, 20], [50, 20], [-62, 20], [82, 20]]);
  assert.deepEqual(sourcePositions({ sphere: 2, width: 0, azimuth: -30, elevation: 5 }), Array(6).fill([-30, 5]));
});

test("interp spreads a history over its segments and fades to 0 at the ends", () => {
  const values = [1, 2];
  const cases = [[0, 0], [1 / 6, 0.5], [1 / 3, 1], [0.5, 1.5], [2 / 3, 2], [5 / 6, 1], [1, 0]];
  for (const [position, expected] of cases) close(interp(values, position), expected, `interp at ${position}`);
  assert.equal(interp([], 0.5), 0);
});

test("meter frames fill two-frame histories; silent frames leave the running mean alone", () => {
  const levels = { numSamples: 2, dry: [[], []], wet: [[], []] };
  const rms = { numSamples: 20, values: [], mean: 0 };
  const frame = (dry, wet) => ({ peak: { dry: [0, 0], wet }, rms: { dry, wet: [0, 0] } });
  assert.equal(takeMeterFrame(levels, rms, frame([0.2, 0.4], [0.5, 1])), true);
  close(rms.mean, 0.3 / 20, "mean after one frame");
  takeMeterFrame(levels, rms, frame([0.1, 0.1], [0.1, 0.2]));
  takeMeterFrame(levels, rms, frame([0, 0], [0, 0]));
  assert.deepEqual(levels.dry, [[0.1, 0], [0.1, 0]]);
  assert.deepEqual(levels.wet, [[1.4 * 0.1, 0], [1.4 * 0.2, 0]]);
  close(rms.mean, 0.4 / 20, "silence keeps the mean");
  assert.equal(rms.values.length, 2);
  for (let i = 0; i < 30; i++) takeMeterFrame(levels, rms, frame([1, 1], [0, 0]));
  assert.equal(rms.values.length, 20);
  close(rms.mean, 1, "mean of the last 20 frames");
  close(rmsFactor(rms), 10, "factor");
  close(rmsFactor({ mean: 0 }), Math.sqrt(0.1), "factor floor");
});

test("malformed meter frames are ignored or read as silence", () => {
  const levels = { numSamples: 2, dry: [[], []], wet: [[], []] };
  const rms = { numSamples: 20, values: [], mean: 0 };
  for (const frame of [null, {}, { rms: { dry: [1, 1] } }, { rms: { dry: "x" }, peak: { wet: [1, 1] } }]) {
    assert.equal(takeMeterFrame(levels, rms, frame), false);
  }
  assert.deepEqual(levels.dry, [[], []]);
  takeMeterFrame(levels, rms, { rms: { dry: [NaN, -1] }, peak: { wet: [Infinity, "loud"] } });
  assert.deepEqual(levels, { numSamples: 2, dry: [[0], [0]], wet: [[0], [0]] });
  assert.equal(rms.mean, 0);
});

const loudLevels = () => ({ numSamples: 2, dry: [[0.2, 0.2], [0.1, 0.1]], wet: [[0.3, 0.3], [0.3, 0.3]] });

test("glows follow the source arc: centres on the arc radius, collapsing at the poles", () => {
  const positions = sourcePositions({ sphere: 1, width: 1, azimuth: 0, elevation: 0 });
  const spots = glowSpots({ pass: 2, side: 1, positions, levels: loudLevels(), width: 1, rmsFactor: 1 });
  assert.equal(spots.length, Math.floor(Math.max(3, 64 / 2)) + 1);
  for (const spot of spots) close(Math.hypot(spot.x, spot.y), 0.85, "radius");
  close(spots[0].rotation, 72, "first spot at the outer end");
  close(spots.at(-1).rotation, 8, "last spot at the inner end");
  const poles = sourcePositions({ sphere: 1, width: 1, azimuth: 0, elevation: 90 });
  for (const spot of glowSpots({ pass: 1, side: 0, positions: poles, levels: loudLevels(), width: 1, rmsFactor: 1 })) {
    close(spot.x, 0, "x at the pole");
    close(Math.abs(spot.y), 0, "y at the pole");
  }
  // Width 0: every spot on the azimuth.
  const narrow = sourcePositions({ sphere: 1, width: 0, azimuth: 30, elevation: 0 });
  assert.ok(glowSpots({ pass: 1, side: 0, positions: narrow, levels: loudLevels(), width: 0, rmsFactor: 1 })
    .every((spot) => Math.abs(spot.rotation - 30) < 1e-9));
});

test("glows grow and brighten with the wet level and vanish in silence", () => {
  const positions = sourcePositions({ sphere: 1, width: 1, azimuth: 0, elevation: 0 });
  const at = (levels, pass) => glowSpots({ pass, side: 0, positions, levels, width: 1, rmsFactor: 1 });
  const silent = { numSamples: 2, dry: [[0, 0], [0, 0]], wet: [[0, 0], [0, 0]] };
  for (const pass of [1, 2]) {
    assert.ok(at(silent, pass).every((spot) => spot.alpha === 0), `pass ${pass} silent`);
    const quiet = at({ ...loudLevels(), wet: [[0.01, 0.01], [0.01, 0.01]] }, pass);
    const loud = at(loudLevels(), pass);
    const middle = Math.floor(loud.length / 2);
    assert.ok(loud[middle].size > quiet[middle].size, `pass ${pass} size`);
    assert.ok(loud[middle].alpha > quiet[middle].alpha, `pass ${pass} alpha`);
    assert.ok(loud.every((spot) => spot.alpha <= (pass === 1 ? 1 : 1.1)), `pass ${pass} alpha cap`);
  }
});

test("contour bars take the newer wet frame at the top, the older at the bottom and the mean at the sides", () => {
  const levels = { numSamples: 2, dry: [[], []], wet: [[0.1, 0.3], [0.5, 0.7]] };
  const bars = contourBars(levels, 2);
  const value = (u) => (u ** 0.8 * 5) / 2;
  close(bars[0].value, value(0.5), "top");
  close(bars[1].value, value(0.3), "bottom");
  close(bars[2].value, value(0.2), "left");
  close(bars[3].value, value(0.6), "right");
  assert.deepEqual(bars.map((b) => b.rect), [[-1, -1, 2, 0.8], [-1, 1 - 0.8, 2, 0.8], [-1, -1, 0.8, 2], [1 - 0.8, -1, 0.8, 2]]);
  assert.deepEqual(bars[0].gradient, [-1, -1, -1, -(1 - 0.8)]);
  assert.deepEqual(bars[3].gradient, [1, -1, 1 - 0.8, -1]);
  assert.ok(contourBars({ wet: [[], []] }, 1).every((b) => b.value === 0));
  assert.equal(contourStops(-1).length, 1, "only the transparent stop stays for a negative value");
  assert.equal(contourStops(1).length, 3);
});

/**
 * Sends one meter frame and runs the display frame it asks for, so that exactly this frame is
 * drawn once. Display frames earlier tests left pending run first, without a meter frame to draw.
 * A redraw asked for within one display refresh of the previous one is dropped by the page's
 * pacing, and how long ago that was depends on how busy the machine is; so until a display frame
 * is pending, this asks again once the pacing window has passed.
 */
async function drawFrame(frame) {
  page.plugin.lastData = null;
  while (pendingFrameCount() > 0) runFrames();
  emitEvent("juce::draw", frame);
  while (pendingFrameCount() === 0) {
    await new Promise((resolve) => setTimeout(resolve, 5));
    page.plugin.UI.redraw();
  }
  runFrames();
}

const meterFrame = { peak: { dry: [0.5, 0.5], wet: [0.3, 0.3] }, rms: { dry: [0.2, 0.2], wet: [0.1, 0.1] } };

/** The recording contexts of the screen canvas and of the picture behind it, at the screen's size. */
function screenAndPicture() {
  const screen = document.getElementById("viz");
  const picture = page.plugin._getPictureCanvas(screen);
  return { screen, picture, screenCtx: screen.getContext("2d"), ctx: picture.getContext("2d") };
}

/** Lets the page's noise image count as loaded (jsdom loads no images). */
function withLoadedNoise(t) {
  const noise = page.plugin.img.noise;
  t.mock.getter(noise, "complete", () => true, { configurable: true });
  t.mock.getter(noise, "naturalWidth", () => 256, { configurable: true });
  return noise;
}

test("each meter frame dims the picture, draws glows, bars and blur in order, then shows it with grain", async (t) => {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
  const noise = withLoadedNoise(t);
  document.getElementById("viz").width = 400;
  document.getElementById("viz").height = 400;
  const { picture, screenCtx, ctx } = screenAndPicture();
  assert.deepEqual([picture.width, picture.height], [400, 400]);
  ctx.clear();
  screenCtx.clear();
  await drawFrame(meterFrame);
  const log = ctx.log;
  assert.deepEqual(log.slice(0, 3), [
    { set: "globalCompositeOperation", value: "source-over" },
    { set: "fillStyle", value: "rgba(0, 0, 0, 0.2)" },
    { call: "fillRect", args: [-1, -1, 2, 2] },
  ]);
  const ellipses = ctx.calls("ellipse").length;
  assert.ok(ellipses > 4);
  const radial = ctx.calls("createRadialGradient").length;
  assert.equal(radial, ellipses);
  assert.ok(log.some((e) => e.set === "globalCompositeOperation" && e.value === "screen"));
  assert.equal(ctx.calls("createLinearGradient").length, 4);
  assert.deepEqual(ctx.state.globalCompositeOperation, "source-over");
  assert.equal(ctx.state.globalAlpha, 1);
  // The blur reads and writes the whole canvas once, after the bars.
  const reads = log.filter((e) => e.call === "getImageData");
  assert.deepEqual(reads.map((e) => e.args), [[0, 0, 400, 400]]);
  assert.ok(log.indexOf(reads[0]) > log.indexOf(ctx.calls("createLinearGradient")[3]));
  assert.equal(ctx.calls("putImageData").length, 1);
  // The screen: black, the picture over it, then the grain twice with colour-dodge at 0.55.
  const screenLog = screenCtx.log;
  assert.deepEqual(screenLog.slice(0, 5), [
    { set: "globalCompositeOperation", value: "source-over" },
    { set: "globalAlpha", value: 1 },
    { set: "fillStyle", value: "#000" },
    { call: "fillRect", args: [-1, -1, 2, 2] },
    { call: "drawImage", args: [picture, -1, -1, 2, 2] },
  ]);
  const grain = screenCtx.calls("drawImage").slice(1);
  assert.equal(grain.length, 2);
  for (const draw of grain) {
    const [image, x, y, w, h] = draw.args;
    assert.equal(image, noise);
    assert.deepEqual([w, h], [2.2, 2.2]);
    assert.ok(Math.abs(x + 1.1) <= 0.1 && Math.abs(y + 1.1) <= 0.1, `offset ${x}, ${y}`);
    const before = screenLog.slice(0, screenLog.indexOf(draw));
    assert.equal(before.findLast((e) => e.set === "globalCompositeOperation").value, "color-dodge");
    assert.equal(before.findLast((e) => e.set === "globalAlpha").value, 0.55);
  }
  assert.equal(screenCtx.state.globalCompositeOperation, "source-over");
  assert.equal(screenCtx.state.globalAlpha, 1);
});

test("the grain never enters the picture the next frame dims, so silence stays dark", async (t) => {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
  withLoadedNoise(t);
  const { ctx, screenCtx } = screenAndPicture();
  ctx.clear();
  screenCtx.clear();
  const silence = { peak: { dry: [0, 0], wet: [0, 0] }, rms: { dry: [0, 0], wet: [0, 0] } };
  for (let i = 0; i < 3; i++) await drawFrame(silence);
  // Colour-dodge brightens what lies beneath: a picture that kept the grain would grow brighter
  // with every frame despite its dimming. The picture takes only its own shapes.
  assert.ok(!ctx.log.some((e) => e.set === "globalCompositeOperation" && e.value === "color-dodge"));
  assert.deepEqual(ctx.calls("drawImage"), []);
  // The screen is drawn afresh each frame: cleared to black before the picture and the grain.
  const fills = screenCtx.calls("fillRect");
  assert.equal(fills.length, 3);
  assert.equal(screenCtx.calls("drawImage").length, 3 * 3);
  // In silence every glow and bar of the picture is fully transparent: only the dimming paints.
  const gradients = ctx.log.filter((e) => e.set === "fillStyle" && typeof e.value === "object").map((e) => e.value);
  assert.ok(gradients.length > 4);
  const alphas = gradients.flatMap((g) => g.stops.map(([, colour]) => Number(/, ([^,]+)\)$/.exec(colour)[1])));
  assert.deepEqual([...new Set(alphas)], [0]);
});

test("no drawing while hidden, for frames without meter arrays, and no blur below a radius of 1", async (t) => {
  const canvas = document.getElementById("viz");
  const ctx = canvas.getContext("2d");
  const blur = t.mock.method(page.plugin, "blurCanvas", () => {});
  Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
  ctx.clear();
  await drawFrame(meterFrame);
  assert.equal(ctx.log.length, 0);
  Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
  await drawFrame({ peak: {}, rms: {} });
  assert.equal(ctx.log.length, 0);
  canvas.width = 10;
  await drawFrame(meterFrame);
  assert.ok(ctx.log.length > 0);
  assert.equal(blur.mock.calls.length, 0);
});

test("a resize maps the canvas onto the square -1 to 1 and redraws the background", () => {
  const canvas = document.getElementById("viz");
  setBox(canvas.parentElement, { width: 300, height: 200 });
  const ctx = canvas.getContext("2d");
  ctx.clear();
  page.plugin.UI._resize();
  assert.equal(canvas.width, 300);
  const transform = ctx.log.filter((e) => ["setTransform", "scale", "translate"].includes(e.call));
  assert.deepEqual(transform.map((e) => [e.call, ...e.args]), [
    ["setTransform", 1, 0, 0, 1, 0, 0], ["scale", 150, 100], ["translate", 1, 1],
  ]);
});

test("a louder wet signal draws larger, brighter glows on the same picture", async () => {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
  document.getElementById("viz").width = 10; // below a blur radius of 1: no blur calls in the log
  const { ctx } = screenAndPicture();
  const drawn = async (wet) => {
    page.plugin.levels = { numSamples: 2, dry: [[], []], wet: [[], []] };
    page.plugin.rms = { numSamples: 20, values: [], mean: 0 };
    ctx.clear();
    await drawFrame({ peak: { dry: [0, 0], wet: [wet, wet] }, rms: { dry: [0.1, 0.1], wet: [0, 0] } });
    const radii = ctx.calls("ellipse").map((e) => e.args[2]);
    return { largest: Math.max(...radii), count: radii.length };
  };
  const quiet = await drawn(0.001);
  const loud = await drawn(0.1);
  assert.equal(quiet.count, loud.count, "the geometry, not the level, sets the number of glows");
  assert.ok(loud.largest > quiet.largest, `${loud.largest} > ${quiet.largest}`);
});
