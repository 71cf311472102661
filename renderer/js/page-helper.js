// The page-helper script of the download window. Every document of the automated page
// gets it before its own scripts, both in the document's own context and in the
// program's isolated world, where the page functions call it. It defines exactly three globals (top-level
// declarations only, so they land on window):
//   _ZB_getPlainText(node)  the text of an element as a person reads it
//   _ZB_MFT(t)              find the next element whose text matches the pattern t
//   _ZB_MGT(d)              move from the found element to the next (d == 0) or
//                           previous table
// The text cursor lives in document._ZB_MFT_E (all elements, taken at the first
// search) and document._ZB_MFT_I (the position; -1 before the first element).
// In the document's own context it runs inside a block that only runs while one of the
// three is missing (HelperWhenMissing), so its globals are var and function
// declarations, never let, const or class, which would stay inside that block.

var _ZB_getPlainText = function (node) {
  // The style value of a node: inline first, then the computed one (always empty on
  // the detached copy this works on), with the fallbacks of the block rule.
  function sty(n, name) {
    var inline = n.style ? n.style[name] : "";
    if (inline) return inline;
    var view = n.ownerDocument ? n.ownerDocument.defaultView : null;
    var s = n.currentStyle || (view ? view.getComputedStyle(n, null) : null);
    if (n.tagName == "SCRIPT") return "none";
    var v = s ? s[name] : "";
    if (!v) return "LI,P,TR,DIV".indexOf(n.tagName) >= 0 ? "block" : (inline || "");
    if (v == "block" && n.tagName == "TD") return "feaux-inline";
    return v;
  }
  function isBlock(n) {
    return "table-row,block,list-item".indexOf(sty(n, "display") || "feaux-inline") >= 0;
  }
  function dropBlankText(n) {
    var c = n.firstChild;
    while (c) {
      var next = c.nextSibling;
      if (c.nodeType == 3) {
        if (/^[\t\n\r ]*$/.test(c.nodeValue)) n.removeChild(c);
      } else {
        dropBlankText(c);
      }
      c = next;
    }
  }
  var t = "";
  function recurse(n) {
    if (String(sty(n, "whiteSpace")).indexOf("pre") >= 0) {
      t += n.innerHTML.replace(/[\t\n]/g, " ");
      return "";
    }
    var block = isBlock(n);
    if (block) t += "NNEWLINE";
    var kids = n.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var c = kids[i];
      if (c.nodeType == 3) t += n.tagName === "pre" ? c.nodeValue : c.nodeValue.replace(/\n/g, " ");
      if (c.hasChildNodes()) recurse(c);
    }
    if (block) t += "NEEWLINE";
    return t;
  }

  var copy = node.cloneNode(true);
  // The markup parsed anew is the same for a table cell holding at most one text node
  // without "&", "<", ">", CR or NUL (most cells): skip the parse there.
  var kids0 = copy.childNodes;
  var plainCell = (copy.tagName == "TD" || copy.tagName == "TH") &&
      (kids0.length == 0 || (kids0.length == 1 && kids0[0].nodeType == 3 && !/[&<>\r\0]/.test(kids0[0].nodeValue)));
  if (!plainCell) copy.innerHTML = copy.innerHTML.split("<br>").join("NNEWLINE");
  var ps = copy.getElementsByTagName("p");
  for (var i = 0; i < ps.length; i++) ps[i].innerHTML += "NEWLINE";
  dropBlankText(copy);
  var outerBlock = isBlock(copy);
  var r = recurse(copy);
  for (;;) {
    var collapsed = r.replace(/NEEWLINE\s*NEEWLINE/g, "NEEWLINE");
    if (collapsed === r) break;
    r = collapsed;
  }
  if (outerBlock) {
    r = r.replace(/^NNEWLINE(\s*NNEWLINE)*/, "");
    r = r.replace(/NEEWLINE$/, "");
  }
  r = r.replace(/ +/g, " ");
  r = r.replace(/\t/g, "");
  r = r.replace(/ +$/gm, "");
  r = r.replace(/^ +/gm, "");
  r = r.replace(/\n+/g, "\n");
  r = r.replace(/\n+$/, "");
  r = r.replace(/^\n+/, "");
  r = r.replace(/NNEWLINE/g, "\n");
  r = r.replace(/NEEWLINE/g, "\n");
  r = r.replace(/\nNEWLINE\n/g, "\n\n");
  r = r.replace(/NEWLINE\n/g, "\n\n");
  return r;
};

function _ZB_MFT(t) {
  var d = document;
  if (!d._ZB_MFT_E) {
    d._ZB_MFT_E = d.getElementsByTagName("*");
    d._ZB_MFT_I = -1;
  }
  var all = d._ZB_MFT_E;
  for (;;) {
    d._ZB_MFT_I += 1;
    if (d._ZB_MFT_I >= all.length) break;
    var el = all[d._ZB_MFT_I];
    if (_ZB_getPlainText(el).search(t) >= 0) {
      // The innermost element wins: a child whose text matches comes later.
      var kids = el.children, inChild = false;
      for (var k = 0; k < kids.length; k++) {
        if (_ZB_getPlainText(kids[k]).search(t) >= 0) {
          inChild = true;
          break;
        }
      }
      if (!inChild) return true;
    }
  }
  delete d._ZB_MFT_E;
  delete d._ZB_MFT_I;
  return false;
}

function _ZB_MGT(d) {
  var doc = document;
  if (!doc._ZB_MFT_E) return null;
  var all = doc._ZB_MFT_E, el;
  if (d == 0) {
    while (doc._ZB_MFT_I < all.length) {
      doc._ZB_MFT_I += 1;
      el = all[doc._ZB_MFT_I];
      if (el && el.tagName === "TABLE") return el;
    }
  } else {
    while (doc._ZB_MFT_I >= 0) {
      doc._ZB_MFT_I -= 1;
      el = all[doc._ZB_MFT_I];
      if (el && el.tagName === "TABLE") return el;
    }
  }
  return null;
}
