/*
 * Holds the style and the two scripts of a page that draws a run as a sequence diagram, each as
 * one raw string literal. The error watch has to run first, because it counts only errors raised
 * after its listener is in place. The drawing script then reads the JSON in #story-data, builds
 * lane heads, lifelines and rows, and gives them class names that the style turns into positions,
 * colours and arrowheads. A class renamed in the script or the style therefore has to be renamed
 * in the other. The attributes on the root and the body let a program see how far the page got.
 */
#include "StoryPageAssets.h"

namespace kstrsim {

// The attribute is set to 0 before the listener is added, so a page without errors (0) differs
// from one where this script never ran (no attribute). Each uncaught error then adds its message
// to window.kstrsimErrors and rewrites the attribute with the new length, so two errors leave 2.
const char* StoryPageErrorWatch() {
  return R"JS(
document.documentElement.setAttribute('data-script-errors', '0');
window.kstrsimErrors = [];
window.addEventListener('error', function (event) {
  window.kstrsimErrors.push(String(event.message));
  document.documentElement.setAttribute('data-script-errors', String(window.kstrsimErrors.length));
});
)JS";
}

// The script makes a row's class from the item's kind and a lane head's from the lane's kind, so
// those values are the selectors here. Trace rows start with display: none and appear only while
// the body has the class show-traces, which the page's checkbox switches.
const char* StoryPageStyle() {
  // Lane heads and chapter titles are opaque and have a z-index, so rows scrolled beneath them and
  // lifelines do not show through. An arrow is a zero-height box with a top border, and its head
  // is a ::after box made of borders; a self arrow is a small box open on the left.
  return R"CSS(
body { margin: 0; font: 13px/1.35 system-ui, sans-serif; color: #1d2430; background: #fbfbf8; }
header { position: sticky; left: 0; padding: 10px 16px; border-bottom: 1px solid #c9ccd1; }
header h1 { margin: 0 0 4px; font-size: 18px; }
header p { margin: 2px 0; }
.verdict { font-weight: 700; }
.verdict.passed { color: #17692b; }
.verdict.failed { color: #b3261e; }
#diagram { position: relative; }
.lane-heads { position: sticky; top: 0; z-index: 3; height: 46px; background: #fbfbf8;
  border-bottom: 1px solid #b9bdc4; }
.lane-head { position: absolute; top: 7px; height: 32px; box-sizing: border-box; padding: 0 6px;
  border-radius: 6px; font-size: 12px; font-weight: 600; line-height: 32px; text-align: center;
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.lane-head.world { background: #dde8f8; }
.lane-head.thread { background: #e7efd9; }
.lane-head.host { background: #f5e3cc; }
.lane-head.client { background: #ecdcf2; }
.lane-head.system { background: #d8eeee; }
.rows { position: relative; padding: 6px 0 28px; }
.lifeline { position: absolute; top: 0; bottom: 0; border-left: 1px dashed #b4b9c2; }
.row { position: relative; height: 32px; }
.row.step, .row.expect, .row.failure { height: 21px; }
.row.trace { display: none; height: 17px; }
body.show-traces .row.trace { display: block; }
.row.chapter { height: 42px; }
.chapter-title { position: absolute; left: 10px; top: 12px; margin: 0; font-size: 15px; z-index: 2;
  background: #fbfbf8; padding: 0 6px; }
.seq { position: absolute; left: 4px; top: 13px; width: 50px; text-align: right; color: #8a8f98;
  font-size: 11px; font-variant-numeric: tabular-nums; }
.label, .note { position: absolute; top: 2px; white-space: nowrap; z-index: 1;
  font: 12px ui-monospace, SFMono-Regular, Menlo, monospace; }
.label { background: rgba(251, 251, 248, 0.85); padding: 0 2px; }
.arrow { position: absolute; top: 21px; height: 0; border-top: 2px solid #3b5b8c; }
.arrow.rightward::after, .arrow.leftward::after { content: ''; position: absolute; top: -6px;
  border-top: 5px solid transparent; border-bottom: 5px solid transparent; }
.arrow.rightward::after { right: -2px; border-left: 9px solid #3b5b8c; }
.arrow.leftward::after { left: -2px; border-right: 9px solid #3b5b8c; }
.arrow.self { top: 18px; height: 7px; border: 2px solid #3b5b8c; border-left: 0; border-radius: 0 5px 5px 0; }
.row.step .note { color: #4a5160; }
.row.expect.passed .note { color: #17692b; }
.row.expect.failed .note, .row.failure .note { color: #b3261e; font-weight: 700; }
.row.trace .note { color: #7a6a2a; font-size: 11px; }
)CSS";
}

// Expects the elements story-data, diagram and show-traces to exist when it runs. Item fields f
// and to are indexes into data.lanes, not lane keys. The attribute data-rendered is set last, so
// an exception on the way, such as one from malformed JSON, leaves it unset.
const char* StoryPageScript() {
  // The centre of lane i is 60 + 210 * i + 105, so lanes 0, 1 and 2 lie at 165, 375 and 585, and
  // three lanes make the diagram 690 pixels wide. A call from lane 2 to lane 0 starts at the
  // smaller centre, 165, with width 420 and the class leftward. A call within one lane would have
  // width 0, so it gets 26 instead. Notes of lane 0 start at 66, beside the gutter, and not at its
  // centre. Texts go in through textContent, so markup in them is shown and not interpreted.
  return R"JS(
(function () {
  'use strict';
  var LANE = 210, GUTTER = 60, SELF = 26;
  var data = JSON.parse(document.getElementById('story-data').textContent);
  var diagram = document.getElementById('diagram');
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function centre(lane) { return GUTTER + lane * LANE + LANE / 2; }
  var width = GUTTER + data.lanes.length * LANE;
  diagram.style.width = width + 'px';

  var heads = el('div', 'lane-heads');
  data.lanes.forEach(function (lane, i) {
    var head = el('div', 'lane-head ' + lane.kind, lane.title);
    head.style.left = (GUTTER + i * LANE + 4) + 'px';
    head.style.width = (LANE - 8) + 'px';
    head.title = lane.title;
    head.setAttribute('data-lane', lane.key);
    heads.appendChild(head);
  });
  diagram.appendChild(heads);

  var rows = el('div', 'rows');
  data.lanes.forEach(function (lane, i) {
    var line = el('div', 'lifeline');
    line.style.left = centre(i) + 'px';
    rows.appendChild(line);
  });
  var arrows = 0;
  data.items.forEach(function (item) {
    var row = el('div', 'row ' + item.k);
    if (item.k === 'chapter') {
      row.id = 'chapter-' + item.n;  // a link to a chapter: tour.html#chapter-3
      row.appendChild(el('h2', 'chapter-title', 'Chapter ' + item.n + ': ' + item.t));
    } else if (item.k === 'call') {
      var from = centre(item.f), to = centre(item.to), left = Math.min(from, to);
      row.appendChild(el('span', 'seq', String(item.s)));
      var label = el('span', 'label', item.t);
      label.title = item.t;
      label.style.left = (left + 6) + 'px';
      row.appendChild(label);
      var arrow = el('div', 'arrow ' + (from === to ? 'self' : from < to ? 'rightward' : 'leftward'));
      arrow.style.left = left + 'px';
      arrow.style.width = (from === to ? SELF : Math.abs(to - from)) + 'px';
      arrow.setAttribute('data-from', data.lanes[item.f].key);
      arrow.setAttribute('data-to', data.lanes[item.to].key);
      row.appendChild(arrow);
      arrows++;
    } else {
      var mark = item.k === 'expect' ? (item.ok ? '\u2713 ' : '\u2717 ') : '';
      var where = item.l ? 'line ' + item.l + ': ' : '';
      var note = el('span', 'note', mark + where + item.t);
      note.style.left = (item.f === 0 ? GUTTER + 6 : centre(item.f) + 6) + 'px';
      if (item.k === 'expect') row.className += item.ok ? ' passed' : ' failed';
      row.appendChild(note);
    }
    rows.appendChild(row);
  });
  diagram.appendChild(rows);

  var toggle = document.getElementById('show-traces');
  function showTraces() { document.body.classList.toggle('show-traces', toggle.checked); }
  toggle.addEventListener('change', showTraces);
  showTraces();
  document.body.setAttribute('data-arrows', String(arrows));
  document.body.setAttribute('data-lanes-shown', String(heads.children.length));
  document.body.setAttribute('data-rendered', 'ok');
}());
)JS";
}

}  // namespace kstrsim
