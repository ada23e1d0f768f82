// The page framework's public face for product modules.
import * as Juce from "/lib/js/juce/index.js";

export { Juce };
export { Plugin } from "/lib/js/Orvale/Plugin.js";
export {
  addJuceEventListener,
  callNativeFunction,
  hasOwnProperty,
  sendParameterValue,
  throttle,
} from "/lib/js/Orvale/utils.js";
