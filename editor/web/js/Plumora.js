// The product's plug-in object: the seven controls, the background graphic that follows the
// source geometry and the live reverb picture drawn from the meter frames.
import { Plugin } from "/lib/js/Orvale/Plugin.js";
import { JuceRadioParam, JuceRotaryParam } from "/lib/js/Orvale/JuceParam.js";
import * as StackBlur from "/lib/js/stackBlur.js";

const accent = [235, 118, 11];

// ---------------------------------------------------------------------------------------------
// Source geometry

/** Inner and outer azimuth of the sources in degrees for a sphere, scaled by width (0 to 1). */
export function computeAzimuthRange({ sphere, width }) {
  const ranges = [[11, 30], [15, 65], [25, 115], [35, 135]];
  const [inner, outer] = ranges[sphere] ?? [0, 0];
  return [inner * width, outer * width];
}

/**
 * SVG arc in the 100 × 100 screen between positions in turns (0 at the bottom, 0.5 at the top),
 * on a circle of radius factor r (1 reaches 85 % of the screen's half width).
 */
export function arcPath(start, stop, r) {
  const radius = Math.max(0.85 * r, 0.01);
  const point = (t) => `${50 + 50 * radius * Math.sin(-2 * Math.PI * t)} ${50 + 50 * radius * Math.cos(2 * Math.PI * t)}`;
  const largeArc = Math.abs(stop - start) > 0.5 ? 1 : 0;
  const sweep = stop < start ? 0 : 1;
  return `M ${point(start)} A ${50 * radius} ${50 * radius} 0 ${largeArc} ${sweep} ${point(stop)}`;
}

const arcAlphas = [[1, 0.1], [0.9, 0.25], [0.55, 0.9], [0.25, 1]];
const gridOpacities = [[0.15, 0.15], [0.2, 0.3], [0.3, 0.4], [0.33, 0.65]];

/**
 * What the screen's background graphic shows for a source geometry: the arcs on both sides of
 * the top, their rotation, dashing and colours, and the grid's opacities.
 */
export function backgroundGraphic({ sphere, contour, width, azimuth, elevation }) {
  const [inner, outer] = computeAzimuthRange({ sphere, width: width / 100 });
  const r = (90 - Math.abs(elevation)) / 90;
  const end = Math.max(outer, 0.5);
  const [innerAlpha, outerAlpha] = arcAlphas[sphere] ?? [1, 1];
  const [gridInner, gridOuter] = gridOpacities[contour] ?? gridOpacities[1];
  return {
    angle: `${Math.round(azimuth)}deg`,
    left: arcPath(0.5 - inner / 360, 0.5 - end / 360, r),
    right: arcPath(0.5 + inner / 360, 0.5 + end / 360, r),
    dashed: elevation < 0,
    arcInnerColor: `rgba(${accent.join(", ")}, ${0.86 * innerAlpha})`,
    arcOuterColor: `rgba(${accent.join(", ")}, ${0.86 * outerAlpha})`,
    gridInner,
    gridOuter,
  };
}

/**
 * The six source positions of the live picture, [azimuth, elevation] in degrees; 0 and 1 are
 * the inner pair (left, right), 4 and 5 the outer pair.
 */
export function sourcePositions({ sphere, width, azimuth, elevation }) {
  let [inner, outer] = computeAzimuthRange({ sphere, width });
  inner -= 7 * width;
  outer += 7 * width;
  return Array.from({ length: 6 }, (_, i) => [
    azimuth + (i % 2 === 0 ? -1 : 1) * (inner + ((outer - inner) * Math.floor(i / 2)) / 2),
    elevation,
  ]);
}

// ---------------------------------------------------------------------------------------------
// Levels

const levelHistory = 2;
const meanLength = 20;
const wetBoost = 1.4;

// Meter values come from the native side; anything but a finite non-negative number reads as 0.
const level = (value) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

const pushKeeping = (values, value, count) => {
  values.push(value);
  if (values.length > count) values.splice(0, values.length - count);
};

/**
 * Takes one meter frame into the level histories and the running mean of the input. Answers
 * false, changing nothing, for a frame without the arrays the picture needs.
 */
export function takeMeterFrame(levels, rms, frame) {
  const dry = frame?.rms?.dry;
  const wet = frame?.peak?.wet;
  if (!Array.isArray(dry) || !Array.isArray(wet)) return false;
  let sum = 0;
  for (const c of [0, 1]) {
    sum += level(dry[c]) / 2;
    pushKeeping(levels.dry[c], level(dry[c]), levels.numSamples);
    pushKeeping(levels.wet[c], wetBoost * level(wet[c]), levels.numSamples);
  }
  // Silent frames leave the mean alone, so a pause does not inflate the picture afterwards.
  if (sum > 0) {
    rms.values.push(sum);
    rms.mean += sum / rms.numSamples;
    if (rms.values.length > rms.numSamples) rms.mean -= rms.values.shift() / rms.numSamples;
  }
  return true;
}

/** How loud the input has been lately; the picture is drawn relative to it. */
export function rmsFactor(rms) {
  return Math.max(0.1, 100 * rms.mean) ** 0.5;
}

/**
 * A level history read along an arc (position 0 to 1): the values spread over count + 1
 * segments, fading to 0 at both ends.
 */
export function interp(values, position) {
  const count = values.length;
  const n = count + 1;
  const k = Math.floor(position * n);
  const wb = 1 - ((position * n) % 1);
  const we = 1 - wb;
  let result = 0;
  if (k >= 1 && k <= count) result += values[k - 1] * wb;
  if (k >= 0 && k < count) result += values[k] * we;
  return result;
}

// ---------------------------------------------------------------------------------------------
// The live picture, described as plain shapes so that it can be checked without a canvas

const arcRadius = 0.85;
const valueBoost = 1.66;
const widthModifierPower = 4;
const radiusBoost = 4.5;

/**
 * The glow spots of one pass (1 or 2) on one side (0 left, 1 right): centres in the square
 * −1 … 1 (y downwards), sizes, rotation in degrees and alpha modifiers.
 */
export function glowSpots({ pass, side, positions, levels, width, rmsFactor: factor }) {
  const [beginAzimuth, beginElevation] = positions[side];
  const [endAzimuth] = positions[side + 4];
  const e = 1 - Math.abs(beginElevation) / 90;
  const a = Math.abs(endAzimuth - beginAzimuth) * e;
  const n = Math.max(3, a / 2);
  const R = arcRadius * e;
  const spots = [];
  for (let i = 0; i <= n; ++i) {
    const q = i / n;
    const o = pass === 1 ? a * width * 0.4 * (side === 1 ? 1 : -1) : 0;
    const z = (endAzimuth - beginAzimuth + o) * (1 - q) + beginAzimuth - o / 2;
    const l0 = interp(levels.dry[0], q);
    const l1 = interp(levels.dry[1], q);
    const b = (1 + Math.sin((q - 0.5) * Math.PI)) / 2;
    const balance = b * (l0 + l1 === 0 ? 1 : (side === 0 ? l0 : l1) / (l0 + l1)) + (1 - b);
    const v = (valueBoost * balance * 1000 * interp(levels.wet[side], q)) / factor;
    const m = (pass - 1) * (1 - a / 180) ** widthModifierPower;
    const rm = Math.min(10, 1.5 * v ** (0.33 / pass)) + (pass === 2 ? radiusBoost * m : 0);
    const am = Math.min(pass === 1 ? 1.0 : 1.1, (1 + m) * 0.1 * v ** (pass === 1 ? 0.33 : 0.66));
    const radians = (z * Math.PI) / 180;
    spots.push({
      x: R * Math.sin(radians),
      y: -R * Math.cos(radians),
      size: 0.03 * (1 + rm) * (pass === 1 ? 2 : 1),
      rotation: z,
      alpha: am,
    });
  }
  return spots;
}

/** Colour stops [offset, r, g, b, alpha] of a glow spot. */
export function glowStops(pass, alpha) {
  const scale = pass === 1 ? 0.6 : 0.5;
  const [r, g, b] = accent.map((c) => scale * c);
  return pass === 1
    ? [[0, r, g, b, 0.33 * alpha], [0.2, r, g, b, 0.2 * alpha], [0.33, r, g, b, 0.1 * alpha], [1, r, g, b, 0]]
    : [[0, r, g, b, 0.5 * alpha], [0.2, r, g, b, 0.1 * alpha], [0.66, r, g, b, 0]];
}

const contour = 1 / 4;
const contourBoost = 5;
const contourValuePower = 0.8;

/** Colour stops of a contour bar for the value u (running from the bar's outer edge inwards). */
export function contourStops(u) {
  const f = 0.045 + 0.03 * contour;
  const g = 0.8 * u ** 0.5;
  const [r, gr, b] = accent.map((c) => c * f);
  return [[0, r, gr, b, g], [0.5, r, gr, b, 0.3 * g], [1, 0, 0, 0, 0]]
    .filter((stop) => stop.every(Number.isFinite));
}

/**
 * The four contour bars at the screen's edges: rectangle [x, y, w, h], gradient line
 * [x0, y0, x1, y1] from the outer edge inwards, and the bar's value.
 */
export function contourBars(levels, factor) {
  const t = 0.5 + 1.2 * contour;
  const at = (values, k) => values[Math.max(0, Math.min(values.length - 1, k))] ?? 0;
  const newest = (values) => at(values, values.length - 1);
  const oldest = (values) => at(values, 0);
  const mean = (values) => (values.length ? values.reduce((s, v) => s + v, 0) / values.length : 0);
  const value = (u) => (u ** contourValuePower * contourBoost) / factor;
  const [wetLeft, wetRight] = levels.wet;
  return [
    { rect: [-1, -1, 2, t], gradient: [-1, -1, -1, -(1 - t)], value: value((newest(wetLeft) + newest(wetRight)) / 2) },
    { rect: [-1, 1 - t, 2, t], gradient: [-1, 1, -1, 1 - t], value: value((oldest(wetLeft) + oldest(wetRight)) / 2) },
    { rect: [-1, -1, t, 2], gradient: [-1, -1, -(1 - t), -1], value: value(mean(wetLeft)) },
    { rect: [1 - t, -1, t, 2], gradient: [1, -1, 1 - t, -1], value: value(mean(wetRight)) },
  ];
}

const rgba = ([, r, g, b, a]) => `rgba(${r}, ${g}, ${b}, ${a})`;

/** Drawing coordinates of canvas run from −1 to 1 on both axes, x to the right and y downwards. */
function mapOntoSquare(canvas) {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.scale(canvas.width / 2, canvas.height / 2);
  ctx.translate(1, 1);
}

function fillGradient(gradient, stops) {
  for (const stop of stops) gradient.addColorStop(stop[0], rgba(stop));
  return gradient;
}

// ---------------------------------------------------------------------------------------------

const dimmingAlpha = 0.2;
const blurRadiusPercent = 6;
const noiseAlpha = 0.55;
const noiseSize = 2.2;

export class PlumoraPlugin extends Plugin {
  constructor(version) {
    super();
    this.isVode = version === "vode";
    this.addParameter("sphere", new JuceRadioParam({ name: "Sphere" }));
    this.addParameter("azimuth", new JuceRotaryParam({ name: "Azimuth", label: "Azim", width: 1.0, digital: true, center: 0.5 }));
    this.addParameter("elevation", new JuceRotaryParam({ name: "Elevation", label: "Elev", digital: true, center: 0.5 }));
    this.addParameter("width", new JuceRotaryParam({ name: "Width", digital: true }));
    this.addParameter("decay", new JuceRotaryParam({ name: "Decay" }));
    this.addParameter("amount", new JuceRotaryParam({ name: "Amount" }));
    this.addParameter("volume", new JuceRotaryParam({ name: "Volume", precision: 1 }));
    this.levels = { numSamples: levelHistory, dry: [[], []], wet: [[], []] };
    this.rms = { numSamples: meanLength, values: [], mean: 0 };
    this.img = { noise: new Image() };
    this.img.noise.src = "/img/noise.jpg";
  }

  usesPrograms() {
    return true;
  }

  onLoad() {}

  _getParameterValue(name) {
    if (name === "contour") return 1;
    const value = Number(this.getParameter(name).value);
    const finite = Number.isFinite(value) ? value : 0;
    // The two spheres of this product are entries 1 and 2 of the four-sphere tables.
    return name === "sphere" ? finite + 1 : finite;
  }

  computeAzimuthRange({ sphere, width }) {
    return computeAzimuthRange({ sphere, width });
  }

  _getGeometry() {
    return {
      sphere: this._getParameterValue("sphere"),
      contour: this._getParameterValue("contour"),
      width: this._getParameterValue("width"),
      azimuth: this._getParameterValue("azimuth"),
      elevation: this._getParameterValue("elevation"),
    };
  }

  updateVisualisationBackground() {
    const svg = document.getElementById("screen-background");
    if (svg) {
      const graphic = backgroundGraphic(this._getGeometry());
      const arcs = svg.querySelector("#arcs");
      arcs?.style.setProperty("--angle", graphic.angle);
      arcs?.classList.toggle("dashed", graphic.dashed);
      svg.querySelector("#arcs .left")?.setAttribute("d", graphic.left);
      svg.querySelector("#arcs .right")?.setAttribute("d", graphic.right);
      svg.querySelector("#arcs-gradient-inner")?.setAttribute("stop-color", graphic.arcInnerColor);
      svg.querySelector("#arcs-gradient-outer")?.setAttribute("stop-color", graphic.arcOuterColor);
      for (const stop of svg.querySelectorAll(".grid-gradient-inner")) stop.setAttribute("stop-opacity", graphic.gridInner);
      for (const stop of svg.querySelectorAll(".grid-gradient-outer")) stop.setAttribute("stop-opacity", graphic.gridOuter);
    }
    this.UI.redraw();
  }

  onParameterChange(param) {
    if (["sphere", "azimuth", "elevation", "width"].includes(param?.id)) {
      requestAnimationFrame(() => this.updateVisualisationBackground());
    }
    if (param?.id === "sphere") {
      // Toggling a class on the keys makes the web view restyle them at once after a change
      // that did not come from a click.
      setTimeout(() => {
        const first = document.getElementById("sphere")?.shadowRoot?.firstElementChild;
        if (!first) return;
        for (const element of [first, ...first.querySelectorAll("*")]) element.classList.toggle("opaque");
      });
    }
    this.checkCurrentProgramState();
  }

  _getCanvas() {
    return document.getElementById("viz");
  }

  /**
   * The live picture itself, kept apart from the screen canvas "viz" at the same size. Each frame
   * dims and redraws it, and the screen shows it with the grain laid over. The grain's
   * colour-dodge brightens whatever it covers, so were it drawn into the picture the next frame
   * would dim it by a fifth and brighten it again, and every glow and the mid-grey noise itself
   * would build up to a white screen within a second, even in silence. Kept out of the picture,
   * the grain only textures what the meter frames drew there.
   */
  _getPictureCanvas(screen) {
    if (!this.picture) this.picture = document.createElement("canvas");
    const picture = this.picture;
    if (picture.width !== screen.width || picture.height !== screen.height) {
      picture.width = screen.width;
      picture.height = screen.height;
      mapOntoSquare(picture);
    }
    return picture;
  }

  onResize() {
    this.UI.updateLayout();
    const canvas = this._getCanvas();
    if (canvas) mapOntoSquare(canvas);
    this.updateVisualisationBackground();
  }

  /** Blurs the colour channels of the whole canvas. */
  blurCanvas(canvas, radius) {
    // Looked up at the call, so that a blur module without it leaves the picture unblurred.
    if (typeof StackBlur.stackBlurCanvas === "function") StackBlur.stackBlurCanvas(canvas, radius);
  }

  onDraw() {
    if (document.hidden) return;
    if (!takeMeterFrame(this.levels, this.rms, this.lastData)) return;
    const screen = this._getCanvas();
    const screenCtx = screen?.getContext("2d");
    if (!screenCtx) return;
    const canvas = this._getPictureCanvas(screen);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const factor = rmsFactor(this.rms);
    const { sphere, width, azimuth, elevation } = this._getGeometry();
    const w = width / 100;
    const positions = sourcePositions({ sphere, width: w, azimuth, elevation });

    // Each frame keeps 80 % of the previous picture, which leaves trails.
    ctx.globalCompositeOperation = "source-over";
    ctx.fillStyle = `rgba(0, 0, 0, ${dimmingAlpha})`;
    ctx.fillRect(-1, -1, 2, 2);

    for (const pass of [1, 2]) {
      ctx.globalCompositeOperation = "source-over";
      for (const side of [0, 1]) {
        for (const spot of glowSpots({ pass, side, positions, levels: this.levels, width: w, rmsFactor: factor })) {
          const gradient = ctx.createRadialGradient(spot.x, spot.y, 0, spot.x, spot.y, spot.size);
          ctx.fillStyle = fillGradient(gradient, glowStops(pass, spot.alpha));
          ctx.globalCompositeOperation = pass === 1 ? "source-over" : "screen";
          ctx.beginPath();
          ctx.ellipse(spot.x, spot.y, spot.size, spot.size, (spot.rotation * Math.PI) / 180, 0, 2 * Math.PI);
          ctx.fill();
        }
      }
    }

    ctx.globalCompositeOperation = "lighter";
    for (const bar of contourBars(this.levels, factor)) {
      ctx.fillStyle = fillGradient(ctx.createLinearGradient(...bar.gradient), contourStops(bar.value));
      ctx.fillRect(...bar.rect);
    }
    ctx.globalCompositeOperation = "source-over";

    const radius = Math.trunc((canvas.width * blurRadiusPercent) / 100);
    if (radius >= 1) this.blurCanvas(canvas, radius);

    // The screen: the picture on black (the canvas lightens the background graphic beneath it),
    // then the grain.
    screenCtx.globalCompositeOperation = "source-over";
    screenCtx.globalAlpha = 1;
    screenCtx.fillStyle = "#000";
    screenCtx.fillRect(-1, -1, 2, 2);
    screenCtx.drawImage(canvas, -1, -1, 2, 2);
    const noise = this.img.noise;
    if (noise.complete && noise.naturalWidth > 0) {
      screenCtx.globalAlpha = noiseAlpha;
      screenCtx.globalCompositeOperation = "color-dodge";
      for (let i = 0; i < 2; ++i) {
        const x = (Math.random() - 0.5) * 0.2;
        const y = (Math.random() - 0.5) * 0.2;
        screenCtx.drawImage(noise, x - noiseSize / 2, y - noiseSize / 2, noiseSize, noiseSize);
      }
    }
    screenCtx.globalCompositeOperation = "source-over";
    screenCtx.globalAlpha = 1;
  }
}
