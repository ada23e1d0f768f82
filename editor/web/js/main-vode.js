// Entry of the page: the product's plug-in object and its layout element.
import { PlumoraPlugin } from "/js/Plumora.js";
import "/js/PlumoraLayout-vode.js";

export const plugin = new PlumoraPlugin("vode");
