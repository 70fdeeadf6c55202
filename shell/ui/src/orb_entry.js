// Entry of orb.js: publishes the orb renderer and the remote-image guard on the window, and
// starts the guard before the body is parsed so no image slips in before it.
import { createOrbRenderer } from './orb_render.js';
import * as guard from './img_guard.js';

const orb = createOrbRenderer(window);
window.TolvaOrb = orb;
window.TolvaImgGuard = {
  isRemoteImageUrl: guard.isRemoteImageUrl,
  stripRemoteMarkdownImages: guard.stripRemoteMarkdownImages,
  scrubElementImages: guard.scrubElementImages,
  install: () => guard.installImageGuard(document, window.MutationObserver),
};
window.TolvaImgGuard.install();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => {
    guard.scrubElementImages(document.documentElement);
    orb.mountAll(document);
  });
} else {
  orb.mountAll(document);
}
