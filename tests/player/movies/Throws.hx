// A movie whose first frame script throws halfway: what it drew before the throw, and what its
// frame handler draws afterwards, must still be shown.
import flash.display.Sprite;
import flash.events.Event;

class Throws extends Sprite {
    static function main() {
        new Throws();
    }

    function new() {
        super();
        flash.Lib.current.addChild(this);
        graphics.beginFill(0x40C060);
        graphics.drawRect(0, 0, 80, 80);
        graphics.endFill();
        var later = new Sprite();
        addChild(later);
        addEventListener(Event.ENTER_FRAME, function(_) {
            later.graphics.clear();
            later.graphics.beginFill(0x4060C0);
            later.graphics.drawRect(80, 0, 80, 80);
            later.graphics.endFill();
        });
        throw "the first frame fails on purpose";
    }
}
