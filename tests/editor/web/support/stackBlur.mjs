// What the page's bundled stackBlur.js provides, taken from the npm package.
import { canvasRGB } from "stackblur-canvas";

export * from "stackblur-canvas";

// Blurs the colour channels of a whole canvas element.
export function stackBlurCanvas(canvas, radius) {
  canvasRGB(canvas, 0, 0, canvas.width, canvas.height, Math.trunc(radius));
}
